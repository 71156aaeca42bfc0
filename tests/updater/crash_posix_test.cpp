// An update run killed at random moments, again and again, must never leave a half-written
// installed file or a signature copy that belongs to another manifest copy, and the run that
// finally completes must leave a client that passes the local integrity check. Each run is a
// forked child of this test, killed with SIGKILL, against a real nginx.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "integrity/integrity_check.h"
#include "integrity/manifest.h"
#include "platform/file.h"
#include "tests/support/nginx.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/updater/updater_test_support.h"
#include "tools/publish/publish.h"
#include "updater/update_run.h"

namespace morvane::updater {
namespace {

using test::MakeBody;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;
using test_support::ManifestOf;
using test_support::ReleaseFile;
using test_support::SignatureOf;
using test_support::TestKey;
using test_support::WriteFiles;

using Clock = std::chrono::steady_clock;

constexpr int kKills = 20;
constexpr int kMaxRuns = 100;

// The installed release: 40 files of 50 to 230 KB. The published one changes half of them,
// drops ten and adds ten, so a run replaces, creates and deletes.
std::vector<ReleaseFile> OldRelease() {
  std::vector<ReleaseFile> files;
  for (unsigned i = 0; i < 40; ++i) {
    files.push_back({"pack" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".bin",
                     MakeBody(50000 + (i * 4700) % 180000, i)});
  }
  return files;
}

std::vector<ReleaseFile> NewRelease() {
  std::vector<ReleaseFile> files;
  for (unsigned i = 0; i < 30; ++i) {
    ReleaseFile f = OldRelease()[i];
    if (i % 2 == 0) f.content = MakeBody(f.content.size() + 3000, 1000 + i);
    files.push_back(f);
  }
  for (unsigned i = 40; i < 50; ++i) {
    files.push_back({"new/file" + std::to_string(i) + ".bin", MakeBody(20000 + i * 2000, i)});
  }
  return files;
}

class UpdateRunCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::NginxServer::Available()) {
      GTEST_SKIP() << "no nginx here";
    }
    WriteFiles(source_.Path(), NewRelease());
    publish::WriteClientFolder(source_.Path(), root_ / "srv", TestKey().privateKeyPkcs8);
    nginx_.emplace(test::NginxServer::Options{root_.Path(), false});
    newManifest_ = ReadFileText(root_ / "srv" / "manifest.bin");
    newSignature_ = ReadFileText(root_ / "srv" / "manifest.sig");
    oldManifest_ = ManifestOf(OldRelease());
    oldSignature_ = SignatureOf(oldManifest_);
    for (const ReleaseFile& f : OldRelease()) expected_[f.path].old = f.content;
    for (const ReleaseFile& f : NewRelease()) expected_[f.path].fresh = f.content;
  }

  // The old release installed, with its manifest copies, and nothing else.
  void InstallOldRelease() {
    std::filesystem::remove_all(data_.Path());
    std::filesystem::create_directories(client_);
    WriteFiles(client_, OldRelease());
    WriteFileText(data_ / "manifest.bin", oldManifest_);
    WriteFileText(data_ / "manifest.sig", oldSignature_);
  }

  // Starts a run in a child process; the child ends with 0 when the run completed.
  pid_t StartRun() {
    const pid_t pid = fork();
    if (pid == 0) {
      RunOptions options;
      options.publicKey = TestKey().publicKeySpki;
      options.settlePause = std::chrono::milliseconds(20);
      const Result result =
          updater::Run(nginx_->HttpUrl("/srv/"), data_.Path(), client_, {}, options);
      _exit(result.Ok ? 0 : 1);
    }
    return pid;
  }

  static int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // Whatever moment the run was killed at: every installed file is missing, old or new, never
  // anything else; nothing unlisted but unfinished downloads; and a signature copy, when there
  // is one, belongs to the manifest copy beside it.
  void ExpectConsistent() {
    for (const auto& [path, content] : expected_) {
      const auto file = integrity::ClientFilePath(client_, path);
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) {
        EXPECT_TRUE(!content.old || !content.fresh) << path << " vanished";
        continue;
      }
      const std::string now = ReadFileText(file);
      const bool known =
          (content.old && now == *content.old) || (content.fresh && now == *content.fresh);
      EXPECT_TRUE(known) << path << " holds " << now.size() << " bytes of neither release";
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(client_)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative =
          std::filesystem::relative(entry.path(), client_).generic_string();
      const bool temporary =
          relative.size() > 7 && relative.substr(relative.size() - 7) == ".mrvtmp";
      EXPECT_TRUE(temporary || expected_.count(relative) != 0) << relative;
    }
    ExpectAppliedOnlyWhenAllArrived();
    const std::string manifest = ReadFileText(data_ / "manifest.bin");
    ASSERT_TRUE(manifest == oldManifest_ || manifest == newManifest_) << "a torn manifest copy";
    std::error_code ec;
    if (std::filesystem::exists(data_ / "manifest.sig", ec)) {
      const std::string signature = ReadFileText(data_ / "manifest.sig");
      EXPECT_EQ(signature, manifest == oldManifest_ ? oldSignature_ : newSignature_)
          << "the signature copy belongs to another manifest copy";
    }
  }

  // Once anything of the installed release has changed, every file of the new release had
  // arrived: it is in place, or its temporary file holds all of it.
  void ExpectAppliedOnlyWhenAllArrived() {
    const auto contentAt = [](const std::filesystem::path& file) -> std::optional<std::string> {
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) return std::nullopt;
      return ReadFileText(file);
    };
    bool changed = false;
    for (const auto& [path, content] : expected_) {
      changed = changed || contentAt(integrity::ClientFilePath(client_, path)) != content.old;
    }
    if (!changed) {
      return;
    }
    for (const auto& [path, content] : expected_) {
      if (!content.fresh) continue;
      const bool installed = contentAt(integrity::ClientFilePath(client_, path)) == content.fresh;
      const bool arrived =
          contentAt(integrity::ClientFilePath(client_, path + ".mrvtmp")) == content.fresh;
      EXPECT_TRUE(installed || arrived)
          << path << ": the release was applied before this file had arrived";
    }
  }

  struct Versions {
    std::optional<std::string> old;
    std::optional<std::string> fresh;
  };

  TempDir source_;
  TempDir root_;
  TempDir data_;
  std::filesystem::path client_ = data_ / "client";
  std::optional<test::NginxServer> nginx_;
  std::string oldManifest_, oldSignature_, newManifest_, newSignature_;
  std::map<std::string, Versions> expected_;
};

TEST_F(UpdateRunCrashTest, KilledRunsNeverLeaveHalfWrittenFilesAndTheLastOneCompletes) {
#if defined(__SANITIZE_THREAD__)
  // Every run is a forked child that starts the run's own threads, and this program already
  // has threads (its watchdog) when it forks: ThreadSanitizer does not follow threads started
  // after such a fork and ends the child.
  GTEST_SKIP() << "ThreadSanitizer cannot run threads in a child forked from threads";
#endif
  // How long a whole run takes here, so that the kills spread over all of its phases.
  InstallOldRelease();
  const auto started = Clock::now();
  ASSERT_EQ(WaitFor(StartRun()), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(whole.count()) +
               " us");
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, whole.count());
  const auto expectVerified = [this] {
    const integrity::IntegrityResult check = integrity::CheckIntegrity(
        client_, data_ / "manifest.bin", data_ / "manifest.sig", TestKey().publicKeySpki);
    EXPECT_TRUE(check.success) << check.message;
  };

  // Each run starts where the killed one stopped. A run that ends before its kill has finished
  // the update: its client must pass the check, and the next run starts over from the old
  // release.
  InstallOldRelease();
  int kills = 0;
  for (int runs = 0; kills < kKills && runs < kMaxRuns; ++runs) {
    const pid_t pid = StartRun();
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    const int status = WaitFor(pid);
    ExpectConsistent();
    if (HasFailure()) return;
    if (WIFSIGNALED(status)) {
      ++kills;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expectVerified();
    InstallOldRelease();
  }
  EXPECT_EQ(kills, kKills) << "too few runs were still busy when killed";
  ASSERT_EQ(WaitFor(StartRun()), 0) << "the run after the kills completes";
  ExpectConsistent();
  expectVerified();
}

// A run killed while eight files are arriving side by side: the installed release and its
// manifest copies are exactly as they were, the local check passes on them, and the next run
// resumes the temporary files with ranges.
TEST(UpdateRunKill, HalfWayThroughManyTransfersLeavesTheOldReleaseReady) {
#if defined(__SANITIZE_THREAD__)
  // The run is a forked child that starts threads (see the test above).
  GTEST_SKIP() << "ThreadSanitizer cannot run threads in a child forked from threads";
#endif
  TempDir data;
  const std::filesystem::path client = data / "client";
  std::vector<ReleaseFile> oldRelease, newRelease;
  for (unsigned i = 0; i < 8; ++i) {
    const std::string path = "pak/f" + std::to_string(i) + ".bin";
    oldRelease.push_back({path, MakeBody(300000, i)});
    newRelease.push_back({path, MakeBody(300000, 100 + i)});
  }
  WriteFiles(client, oldRelease);
  const std::string oldManifest = ManifestOf(oldRelease);
  WriteFileText(data / "manifest.bin", oldManifest);
  WriteFileText(data / "manifest.sig", SignatureOf(oldManifest));

  test::TestServer server;
  const std::string manifest = ManifestOf(newRelease);
  server.Serve("/srv/manifest.bin", manifest);
  server.Serve("/srv/manifest.sig", SignatureOf(manifest));
  for (const ReleaseFile& f : newRelease) {
    // 300 KB at 20 KB every 20 ms: about a third of a second each, all eight at once.
    server.Serve("/srv/" + f.path, f.content,
                 {test::Behavior::Slow(20000, std::chrono::milliseconds(20))});
  }
  RunOptions options;
  options.publicKey = TestKey().publicKeySpki;
  options.transfers = 8;
  options.settlePause = std::chrono::milliseconds(0);

  const pid_t pid = fork();
  if (pid == 0) {
    _exit(updater::Run(server.Url("/srv/"), data.Path(), client, {}, options).Ok ? 0 : 1);
  }
  // Killed once most files have a part of themselves on disk.
  const auto until = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    int partial = 0;
    for (const ReleaseFile& f : newRelease) {
      const auto size =
          platform::File::FileSizeOrZero(integrity::ClientFilePath(client, f.path + ".mrvtmp"));
      partial += size > 0 && size < 300000 ? 1 : 0;
    }
    if (partial >= 5 || Clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";

  for (const ReleaseFile& f : oldRelease) {
    EXPECT_EQ(ReadFileText(integrity::ClientFilePath(client, f.path)), f.content) << f.path;
  }
  EXPECT_EQ(ReadFileText(data / "manifest.bin"), oldManifest);
  const integrity::IntegrityResult check = integrity::CheckIntegrity(
      client, data / "manifest.bin", data / "manifest.sig", TestKey().publicKeySpki);
  EXPECT_TRUE(check.success) << check.message;

  for (const ReleaseFile& f : newRelease) server.Serve("/srv/" + f.path, f.content);
  const Result result = updater::Run(server.Url("/srv/"), data.Path(), client, {}, options);
  EXPECT_EQ(result.Message, "Updated.");
  int resumed = 0;
  for (const ReleaseFile& f : newRelease) {
    EXPECT_EQ(ReadFileText(integrity::ClientFilePath(client, f.path)), f.content) << f.path;
    for (const test::RecordedRequest& r : server.Requests("/srv/" + f.path)) {
      resumed += r.Header("Range") ? 1 : 0;
    }
  }
  EXPECT_GE(resumed, 5) << "the partial files were resumed";
}

}  // namespace
}  // namespace morvane::updater
