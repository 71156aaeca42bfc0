// A patch killed part-way: the run is a forked child killed with SIGKILL while the ranges of a
// patched archive arrive slowly; the next run finds what the killed one wrote in the temporary
// file and does not fetch it again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "integrity/integrity_check.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/updater/chunked_release.h"
#include "tests/updater/updater_test_support.h"
#include "updater/update_run.h"

namespace morvane::updater {
namespace {

using test::Behavior;
using test::MakeBody;
using test::ReadFileText;
using test::TempDir;
using test::TestServer;
using test::WriteFileText;
using test_support::ChunkedRelease;
using test_support::MakeRelease;
using test_support::ReleaseFile;
using test_support::SignatureOf;
using test_support::TestKey;
using test_support::WriteFiles;

// Measures what an undisturbed patch costs in archive body bytes, then repeats it on a second
// client in a forked child, kills the child about half-way and runs again in the parent. The
// server lives in the parent, so its byte counts outlast the child. ServeArchive must come before
// each run, because each count is read as the bytes sent since the latest ServeArchive.
constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kArchive = "packs/archive.pak";

std::vector<ReleaseFile> ReleaseOne() { return {{kArchive, MakeBody(6 * kMiB, 1)}}; }

// Twelve changes of 64 KiB far apart: twelve ranges.
std::vector<ReleaseFile> ReleaseTwo() {
  std::string archive = MakeBody(6 * kMiB, 1);
  for (std::size_t i = 0; i < 12; ++i) {
    // Equal lengths keep the size at 6 MiB and leave 436 KiB unchanged between changes; the last
    // one covers 5600 to 5664 KiB of 6144.
    archive.replace(i * 500 * kKiB + 100 * kKiB, 64 * kKiB, MakeBody(64 * kKiB, 60 + i));
  }
  return {{kArchive, archive}};
}

class ChunkedResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The archive is left out here because each run needs its own serving behaviour.
    const ChunkedRelease two = MakeRelease(ReleaseTwo());
    server_.Serve("/srv/manifest.bin", two.manifest);
    server_.Serve("/srv/manifest.sig", SignatureOf(two.manifest));
    for (const auto& [path, index] : two.indexes) {
      server_.Serve("/srv/" + path, index);
    }
  }

  // The manifest copies go in beside the files so that the client looks like one a completed run
  // left.
  void Install(const TempDir& data) const {
    WriteFiles(data / "client", ReleaseOne());
    const ChunkedRelease one = MakeRelease(ReleaseOne());
    WriteFileText(data / "manifest.bin", one.manifest);
    WriteFileText(data / "manifest.sig", SignatureOf(one.manifest));
  }

  void ServeArchive(std::vector<Behavior> behaviours = {}) {
    server_.Serve(std::string("/srv/") + kArchive, ReleaseTwo()[0].content, std::move(behaviours));
  }

  Result RunIn(const TempDir& data) const {
    RunOptions options;
    options.publicKey = TestKey().publicKeySpki;
    options.settlePause = std::chrono::milliseconds(0);
    options.transfers = 2;
    return updater::Run(server_.Url("/srv/"), data.Path(), data / "client", {}, options);
  }

  std::int64_t ArchiveBytes() const {
    return server_.BodyBytesSent(std::string("/srv/") + kArchive);
  }

  TestServer server_;
};

TEST_F(ChunkedResumeTest, WhatAKilledPatchWroteIsNotFetchedAgain) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot run threads in a child forked from threads";
#endif
  // What the whole patch costs, on a client of its own.
  TempDir reference;
  Install(reference);
  ServeArchive();
  ASSERT_TRUE(RunIn(reference).Ok);
  const std::int64_t whole = ArchiveBytes();
  // More than the 768 KiB that changed, yet under half of the archive: this shows that the run
  // patched instead of fetching the whole file.
  ASSERT_GT(whole, static_cast<std::int64_t>(12 * 64 * kKiB));
  ASSERT_LT(whole, static_cast<std::int64_t>(3 * kMiB));

  TempDir data;
  Install(data);
  // At 4 KiB every 10 ms, a 64 KiB range takes about 160 ms, which leaves time to kill the run
  // between ranges.
  ServeArchive({Behavior::Slow(4 * kKiB, std::chrono::milliseconds(10))});
  const pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the destructors and exit handlers of the copied test process, whose objects the
    // parent still uses.
    _exit(RunIn(data).Ok ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The deadline keeps a stalled child from hanging the test.
  while (ArchiveBytes() < whole / 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  // Reaping the child also ensures that it has stopped writing before the next run opens the same
  // folders.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
  // Read after the child is gone, so bytes sent between the half-way mark and the kill are counted
  // too.
  const std::int64_t beforeKill = ArchiveBytes();
  // The installed release is untouched.
  EXPECT_TRUE(ReadFileText(data / "client" / "packs" / "archive.pak") == ReleaseOne()[0].content);

  ServeArchive();
  const Result result = RunIn(data);
  ASSERT_TRUE(result.Ok) << result.Message;
  const std::int64_t after = ArchiveBytes();
  // Bytes still in flight when the child died were sent but never written: allow for them.
  EXPECT_LE(after, whole - beforeKill + static_cast<std::int64_t>(256 * kKiB))
      << "whole patch " << whole << ", sent before the kill " << beforeKill;
  // Adds something only if the deadline ended the wait early: with under 256 KiB sent, the bound
  // above would exceed a whole patch.
  EXPECT_LT(after, whole);
  EXPECT_TRUE(ReadFileText(data / "client" / "packs" / "archive.pak") == ReleaseTwo()[0].content);
  const integrity::IntegrityResult check = integrity::CheckIntegrity(
      data / "client", data / "manifest.bin", data / "manifest.sig", TestKey().publicKeySpki);
  EXPECT_TRUE(check.success) << check.message;
}

}  // namespace
}  // namespace morvane::updater
