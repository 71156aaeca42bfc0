/*
 * Runs complete updates against a local HTTP server and judges them by the result, the files on
 * disk, the requests made, the progress reports, the pauses and the log. A test first sets the
 * answers the server is to give, then publishes a signed release below "/srv/", prepares the
 * client folder and starts the run. Answers must be chosen before Publish(), which hands them to
 * the server. The later fixtures extend the first one: one starts from an installed older release
 * and uses eight transfers, the other serves the release through nginx.
 */
#include "updater/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "integrity/integrity_check.h"
#include "integrity/parallel_hash.h"
#include "integrity/signature.h"
#include "platform/base64.h"
#include "platform/file.h"
#include "platform/folder_link.h"
#include "platform/number_format.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/nginx.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/updater/updater_test_support.h"
#include "tools/publish/publish.h"
#include "updater/av_block.h"
#include "updater/progress.h"
#include "updater/transfer_pool.h"

namespace morvane::updater {
namespace {

using std::chrono::milliseconds;
using test::Behavior;
using test::MakeBody;
using test::ReadFileText;
using test::TempDir;
using test::TestServer;
using test::WriteFileText;
using test_support::LogLines;
using test_support::ManifestOf;
using test_support::RecordingSleeper;
using test_support::ReleaseFile;
using test_support::SignatureOf;
using test_support::TestKey;
using test_support::WriteFiles;

// These are the texts of the last progress report, which differ from Result::Message: a run whose
// message is "Up to date." reports "Client up to date.".
constexpr const char* kUpToDateReport = "Client up to date.";
constexpr const char* kCompletedReport = "Update completed.";

// A client with a file in a subfolder, one larger than the download buffer, and names that a
// URL must carry percent-encoded.
std::vector<ReleaseFile> Release() {
  // The order matters. kReleaseTargets holds the encoded target of the same index, and tests take
  // [0] as Morvane.exe and [1] as assets/sounds.pak.
  return {
      {"Morvane.exe", MakeBody(20000, 1)},
      {"assets/sounds.pak", MakeBody(300000, 2)},
      {"assets/maps/zone 1#2.bin", MakeBody(5000, 3)},
      {"assets/m\xC3\xBAsica.ogg", MakeBody(7000, 4)},
  };
}

// The request targets of Release() below "/srv/".
const std::vector<std::string> kReleaseTargets = {
    "/srv/Morvane.exe",
    "/srv/assets/sounds.pak",
    "/srv/assets/maps/zone%201%232.bin",
    "/srv/assets/m%C3%BAsica.ogg",
};

struct Report {
  std::string text;
  double fraction;
};

// The client folder lies inside the data folder, beside the stored manifest copies. A test can
// therefore empty client_ between rows and keep the copies and the log.
class UpdateRunTest : public ::testing::Test {
 protected:
  // The blocked name is kept outside the fixture, so one left by an earlier test is dropped here.
  // The public key must be the one whose private half SignatureOf() uses by default, or the
  // published manifests would be refused.
  void SetUp() override {
    ClearLastBlockedFile();
    options_.sleep = sleeper_.AsSleeper();
    options_.publicKey = TestKey().publicKeySpki;
    options_.idleLimit = std::chrono::seconds(5);
  }

  // Serves `files` below "/srv/" with their manifest and its signature (unless given).
  void Publish(const std::vector<ReleaseFile>& files, std::optional<std::string> manifest = {},
               std::optional<std::string> signature = {}) {
    // A manifest given without a signature is signed as it stands. A malformed manifest thus still
    // passes the signature check, and the run gets as far as judging its format.
    manifest_ = manifest ? *manifest : ManifestOf(files);
    signature_ = signature ? *signature : SignatureOf(manifest_);
    // The behaviour lists are handed over at this point, so changing them after Publish() has no
    // effect on what is served.
    server_.Serve("/srv/manifest.bin", manifest_, manifestBehaviours);
    server_.Serve("/srv/manifest.sig", signature_, signatureBehaviours);
    const auto release = Release();
    for (const ReleaseFile& f : files) {
      std::string target = "/srv/" + f.path;
      // Names that need percent-encoding are looked up by path: "assets/maps/zone 1#2.bin" is
      // served at "/srv/assets/maps/zone%201%232.bin". A path that is not in Release() is served
      // under its plain name.
      for (std::size_t i = 0; i < release.size(); ++i) {
        if (release[i].path == f.path) target = kReleaseTargets[i];
      }
      server_.Serve(target, f.content, fileBehaviours);
      // The list is only added to, so Requests() gives a true count in tests that publish once.
      targets_.push_back(target);
    }
  }

  Result RunUpdate(const std::string& base) {
    return updater::Run(
        base, data_.Path(), client_,
        [this](const std::string& text, double fraction) {
          // Reports of a second run are appended to those of the first. A test that wants one
          // run's reports has to clear reports_ in between.
          reports_.push_back({text, fraction});
        },
        options_);
  }
  Result RunUpdate() { return RunUpdate(server_.Url("/srv/")); }

  std::vector<std::string> ReportTexts() const {
    std::vector<std::string> texts;
    for (const Report& r : reports_) texts.push_back(r.text);
    return texts;
  }
  // Requests for the manifest, its signature and every published file.
  int Requests() const {
    // The manifest and its signature cost one request each when the first attempt works, so a
    // total of 2 then means that no published file was asked for.
    int n = server_.RequestCount("/srv/manifest.bin") + server_.RequestCount("/srv/manifest.sig");
    for (const auto& t : targets_) n += server_.RequestCount(t);
    return n;
  }
  integrity::IntegrityResult Check() const {
    // The check works from the copies stored in the data folder, not from what the server has. A
    // pass therefore shows both that the files are right and that a matching manifest was saved.
    return integrity::CheckIntegrity(client_, data_ / "manifest.bin", data_ / "manifest.sig",
                                     TestKey().publicKeySpki);
  }
  bool Exists(const std::string& manifestPath) const {
    std::error_code ec;
    return std::filesystem::exists(integrity::ClientFilePath(client_, manifestPath), ec);
  }
  std::vector<std::string> Log() const { return LogLines(data_.Path()); }
  // Compares whole lines, including the two leading spaces that some log lines have. For lines
  // that end in changing figures or addresses there is LogHasPrefix().
  bool LogHas(const std::string& line) const {
    const auto log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  bool LogHasPrefix(const std::string& prefix) const {
    for (const auto& line : Log()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Previous local copies, to tell whether a run replaced them.
  void StoreOldCopies() {
    WriteFileText(data_ / "manifest.bin", "old manifest");
    WriteFileText(data_ / "manifest.sig", "old signature");
  }
  void ExpectOldCopies() const {
    EXPECT_EQ(ReadFileText(data_ / "manifest.bin"), "old manifest");
    EXPECT_EQ(ReadFileText(data_ / "manifest.sig"), "old signature");
  }

  TestServer server_;
  TempDir data_;
  // Built from data_, which therefore has to be declared first.
  std::filesystem::path client_ = data_ / "client";
  RecordingSleeper sleeper_;
  RunOptions options_;
  std::vector<Report> reports_;
  std::string manifest_;
  std::string signature_;
  std::vector<std::string> targets_;
  // In these three lists one entry answers one request, in order, and the last entry serves the
  // requests after it: a single 503 makes all three manifest attempts fail. An empty list means an
  // ordinary answer.
  std::vector<Behavior> manifestBehaviours;
  std::vector<Behavior> signatureBehaviours;
  std::vector<Behavior> fileBehaviours;
};

TEST_F(UpdateRunTest, AFreshInstallDownloadsEveryFileAndStoresTheManifest) {
  Publish(Release());
  const Result result = RunUpdate();

  EXPECT_EQ(result.Message, "Updated.");
  EXPECT_TRUE(result.Ok);
  EXPECT_TRUE(result.Updated);
  for (const auto& target : kReleaseTargets) {
    EXPECT_EQ(server_.RequestCount(target), 1) << target;
  }
  const integrity::IntegrityResult check = Check();
  EXPECT_TRUE(check.success) << check.message;
  EXPECT_EQ(ReadFileText(data_ / "manifest.bin"), manifest_);
  EXPECT_EQ(ReadFileText(data_ / "manifest.sig"), signature_);
  EXPECT_FALSE(std::filesystem::exists(data_ / "manifest.bin.mrvtmp"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "manifest.sig.mrvtmp"));
  EXPECT_EQ(sleeper_.Pauses(), std::vector<std::int64_t>{1500}) << "the settling pause";

  ASSERT_GE(reports_.size(), 3u);
  EXPECT_EQ(reports_.front().text, "Checking for updates...");
  EXPECT_EQ(reports_.front().fraction, 0.0);
  EXPECT_EQ(reports_.back().text, kCompletedReport);
  EXPECT_EQ(reports_.back().fraction, 1.0);
  double last = 0.0;
  // The first and last reports are fixed texts checked above. Those between must be download lines
  // whose fraction does not fall, although several files may be arriving side by side.
  for (std::size_t i = 1; i + 1 < reports_.size(); ++i) {
    EXPECT_EQ(reports_[i].text.rfind("Downloading ", 0), 0u) << reports_[i].text;
    EXPECT_GE(reports_[i].fraction, last);
    last = reports_[i].fraction;
  }
  EXPECT_EQ(last, 1.0) << "the report that reaches the total is never throttled";

  // Files downloaded side by side may finish in any order; each one's lines stay together.
  const auto g = [](std::int64_t n) { return platform::FormatGroupedInteger(n); };
  const std::vector<std::string> log = Log();
  // Three lines belong to the run (start, manifest fetched, result) and three to each file, so
  // four files give 15 lines.
  ASSERT_EQ(log.size(), 3 + 3 * Release().size()) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "--- update desde " + server_.Url("/srv/"));
  EXPECT_EQ(log[1], "manifiesto + firma descargados");
  EXPECT_EQ(log.back(), "resultado: Ok=True Updated=True :: Updated.");
  for (const ReleaseFile& f : Release()) {
    const auto size = static_cast<std::int64_t>(f.content.size());
    const std::string first =
        "bajando " + f.path + " (" + g(size) + " B), parcial previo = " + g(0) + " B";
    const auto at = std::find(log.begin(), log.end(), first);
    ASSERT_NE(at, log.end()) << first;
    // Guards the two reads below, which would otherwise run past the end if a file's lines were
    // cut short.
    ASSERT_LT(at + 2, log.end());
    EXPECT_EQ(at[1], "  [1] " + g(size) + "/" + g(size) + " B");
    EXPECT_EQ(at[2], "  -> recibido " + g(size) + " B");
  }
}

TEST_F(UpdateRunTest, ASlowDownloadShowsProgressAndKeepsWhatArrivedWhileItRuns) {
  const ReleaseFile file{"Morvane.exe", MakeBody(200000, 7)};
  fileBehaviours = {Behavior::Slow(10000, milliseconds(50))};
  Publish({file});
  std::vector<std::int64_t> onDiskWhileRunning;
  const std::filesystem::path tmp = client_ / "Morvane.exe.mrvtmp";
  const Result result = updater::Run(
      server_.Url("/srv/"), data_.Path(), client_,
      [&](const std::string& text, double fraction) {
        // Leaves out the report before the first byte and the one that completes the file, so the
        // sizes collected below belong to a download still under way.
        if (text.rfind("Downloading ", 0) == 0 && fraction > 0.0 && fraction < 1.0) {
          onDiskWhileRunning.push_back(platform::File::FileSizeOrZero(tmp));
        }
      },
      options_);
  EXPECT_EQ(result.Message, "Updated.");
  ASSERT_FALSE(onDiskWhileRunning.empty()) << "no progress before the end of the file";
  // FileSizeOrZero() is used for the reading, so a value above 0 shows that bytes were already on
  // disk at the first report that counts. Bytes held back in memory until the end would give 0
  // here, and an interrupted run would have nothing to resume.
  EXPECT_GT(onDiskWhileRunning.front(), 0) << "what arrived is in the temporary file";
  EXPECT_EQ(ReadFileText(client_ / "Morvane.exe"), file.content);
}

TEST_F(UpdateRunTest, AnUpToDateClientCostsTwoRequestsAndStillRewritesTheCopies) {
  Publish(Release());
  WriteFiles(client_, Release());
  StoreOldCopies();
  // Several trailing slashes still give exactly one before "manifest.bin".
  const Result result = RunUpdate(server_.Url("/srv///"));

  EXPECT_EQ(result.Message, "Up to date.");
  EXPECT_TRUE(result.Ok);
  EXPECT_FALSE(result.Updated);
  EXPECT_EQ(server_.RequestCount("/srv/manifest.bin"), 1);
  EXPECT_EQ(server_.RequestCount("/srv/manifest.sig"), 1);
  EXPECT_EQ(Requests(), 2);
  EXPECT_EQ(ReportTexts(), (std::vector<std::string>{"Checking for updates...", kUpToDateReport}));
  EXPECT_EQ(reports_.back().fraction, 1.0);
  EXPECT_EQ(ReadFileText(data_ / "manifest.bin"), manifest_);
  EXPECT_EQ(ReadFileText(data_ / "manifest.sig"), signature_);
  // No file was moved into place, so the pause that lets new files settle is left out.
  EXPECT_TRUE(sleeper_.Pauses().empty());
  // The log keeps the address exactly as it was given; the slashes are folded into one only for
  // the requests.
  EXPECT_EQ(Log().front(), "--- update desde " + server_.Url("/srv///"));
  EXPECT_EQ(Log().back(), "resultado: Ok=True Updated=False :: Up to date.");
}

TEST_F(UpdateRunTest, FilesFoundCurrentAreHandedOverHeldWithThePlansDigests) {
  Publish(Release());
  WriteFiles(client_, Release());
  WriteFileText(integrity::ClientFilePath(client_, "assets/sounds.pak"),
                "stale");  // downloaded anew
  integrity::HeldFiles held;
  options_.held = &held;
  EXPECT_EQ(RunUpdate().Message, "Updated.");

  std::vector<std::string> heldPaths;
  for (const ReleaseFile& f : Release()) {
    const std::filesystem::path path = integrity::ClientFilePath(client_, f.path);
    // Looks each file up by its path, because the order in which the files were handed over is no
    // part of what is checked.
    const auto at = std::find_if(held.begin(), held.end(), [&](const integrity::HeldFile& h) {
      return h.file.Path() == path;
    });
    if (at == held.end()) continue;
    heldPaths.push_back(f.path);
    // The digest the plan took, with the handle it read through still open.
    EXPECT_TRUE(at->hashed && at->file.IsOpen()) << f.path;
    EXPECT_EQ(at->digest, platform::Sha256Of(platform::AsBytes(f.content))) << f.path;
    EXPECT_EQ(at->stamp, at->file.Stamp()) << f.path;
  }
  // Rules out extra entries: whatever was handed over must be one of the release files found
  // above.
  EXPECT_EQ(held.size(), heldPaths.size());
  EXPECT_EQ(heldPaths, (std::vector<std::string>{"Morvane.exe", "assets/maps/zone 1#2.bin",
                                                 "assets/m\xC3\xBAsica.ogg"}))
      << "every current file, not the one downloaded";
  const std::filesystem::path exe = integrity::ClientFilePath(client_, "Morvane.exe");
  if (test::kWindows) {
    EXPECT_THROW(platform::File::CreateWrite(exe, platform::CreateMode::Append), platform::IoError)
        << "held: no writer";
  }
  // The check takes the handed digests: one that is not the file's is what it judges.
  held.front().digest = platform::Sha256Digest{};
  // The current files are right on disk, and the downloaded one was verified by the run. A report
  // of a modified file can thus only come from the digest changed above, which shows that the
  // check uses it instead of hashing the file again.
  const integrity::IntegrityResult check = integrity::CheckIntegrity(
      client_, data_ / "manifest.bin", data_ / "manifest.sig", TestKey().publicKeySpki, &held);
  EXPECT_EQ(check.failure, integrity::IntegrityFailure::ModifiedFile);
  // Dropping the entries closes their handles, after which the file can be opened for writing.
  // Append mode is used so that opening it does not empty it.
  held.clear();
  EXPECT_NO_THROW(platform::File::CreateWrite(exe, platform::CreateMode::Append));
}

// Eight hash workers over a few hundred files in tens of folders, nested two deep: the workers
// ask about the same folders at once (each folder is looked at once per plan and remembered),
// while a few files are stale or missing and whole folders are gone. The run repairs exactly
// those, and the check then passes.
TEST_F(UpdateRunTest, EightHashWorkersOverManyFoldersPlanExactlyTheFilesThatNeedIt) {
  // The number of workers is a setting for the whole process. The destructor puts it back to 0
  // even when a failed assertion leaves the test early, so later tests do not run with eight.
  struct Workers {
    Workers() { integrity::OverrideHashWorkers(8); }
    ~Workers() { integrity::OverrideHashWorkers(0); }
  } workers;
  std::vector<ReleaseFile> release;
  for (int i = 0; i < 360; ++i) {
    // New folders come all through the run, not only at its start: 40 at the top, 120 below.
    const std::string folder = "zone" + std::to_string(i / 9) + "/part" + std::to_string(i % 3);
    // Lengths and seeds vary from file to file, so a digest credited to the wrong file would show
    // up as a mismatch.
    release.push_back({folder + "/tile" + std::to_string(i) + ".bin", MakeBody(2000 + i % 50, i)});
  }
  Publish(release);
  WriteFiles(client_, release);
  std::vector<std::string> repaired;
  // The indices 0, 29, 58 and so on up to 348 give 13 stale files spread over the folders.
  for (int i = 0; i < 360; i += 29) {
    WriteFileText(integrity::ClientFilePath(client_, release[i].path), "stale");
    repaired.push_back(release[i].path);
  }
  // A whole folder gone: every file below it is downloaded again.
  std::filesystem::remove_all(integrity::ClientFilePath(client_, "zone7"));
  // i / 9 is 7 for the indices 63 to 71, so "zone7" held nine files. None of them is among the 13
  // stale ones, which makes 22 files to fetch; the lookup keeps the list free of duplicates if the
  // step of 29 is ever changed.
  for (int i = 63; i < 72; ++i) {
    if (std::find(repaired.begin(), repaired.end(), release[i].path) == repaired.end()) {
      repaired.push_back(release[i].path);
    }
  }

  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "Updated.");
  int fetched = 0;
  for (const ReleaseFile& f : release) {
    const int n = server_.RequestCount("/srv/" + f.path);
    const bool expected = std::find(repaired.begin(), repaired.end(), f.path) != repaired.end();
    // Checks both directions: a file that needs repair is asked for once, and a current file is
    // not asked for at all.
    EXPECT_EQ(n, expected ? 1 : 0) << f.path;
    fetched += n;
  }
  EXPECT_EQ(fetched, static_cast<int>(repaired.size()));
  EXPECT_TRUE(Check().success) << Check().message;
}

TEST_F(UpdateRunTest, UnlistedFilesAreDeletedExceptBelowSetupAndRecords) {
  Publish(Release());
  WriteFiles(client_, Release());
  // "assets/setup/below.txt" goes because the exception covers a "setup" folder at the top of the
  // client folder, not one deeper down. "assets/Morvane.exe" goes because the whole path is
  // compared with the manifest, not the file name.
  const std::vector<std::string> removed = {"extra.txt", "assets/old.pak", "notes.log",
                                            "assets/setup/below.txt", "assets/Morvane.exe"};
  // The two kept folders are recognised in any letter case, as "SETUP" and "records" show.
  const std::vector<std::string> kept = {"setup/config.ini", "SETUP/other.ini",
                                         "Records/replay.dat", "records/deep/x.bin"};
  for (const auto& p : removed) WriteFiles(client_, {{p, "x"}});
  for (const auto& p : kept) WriteFiles(client_, {{p, "x"}});

  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "Updated.");
  EXPECT_TRUE(result.Ok);
  // Removing an unlisted file counts as an update by itself, even when nothing is downloaded.
  EXPECT_TRUE(result.Updated);
  EXPECT_EQ(Requests(), 2) << "nothing was downloaded";
  for (const auto& p : removed) EXPECT_FALSE(Exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(Exists(p)) << p;
  EXPECT_TRUE(std::filesystem::is_directory(client_ / "assets" / "setup")) << "folders stay";
  EXPECT_EQ(ReportTexts().back(), kCompletedReport);
  EXPECT_TRUE(Check().success) << Check().message;
}

// A signed manifest that lists names Windows turns into a device or into another file: they are
// skipped like any unsafe path, on both targets, and the rest of the release installs.
TEST_F(UpdateRunTest, NamesWindowsWouldMakeADeviceOrAnotherFileAreNeverFetched) {
  std::vector<ReleaseFile> files = Release();
  // On Windows a trailing dot or space is dropped from a name, so "a." and "a " would both be
  // written to this file. Its content at the end shows that neither of them replaced it.
  files.push_back({"a", "the real a"});
  const std::vector<std::string> skipped = {
      "NUL",     "aux.txt", "COM1", "com1.pak", "nul.txt",         "CON",
      "CONOUT$", "a.",      "a ",   "LPT1.txt", "COM\xC2\xB9.bin", "bin/a?b.txt"};
  for (const std::string& path : skipped) files.push_back({path, "x"});
  Publish(files);

  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "Updated.");
  EXPECT_TRUE(result.Ok);
  // Two requests for the manifest and signature, four for Release() and one for "a" make seven.
  EXPECT_EQ(Requests(), 2 + static_cast<int>(Release().size()) + 1) << "a skipped name was fetched";
  EXPECT_EQ(ReadFileText(client_ / "a"), "the real a");
  // The skipped names are listed in the manifest but absent on disk. The check passes because it
  // leaves out the same names as the run; otherwise such a release could never be found complete.
  const integrity::IntegrityResult check = Check();
  EXPECT_TRUE(check.success) << check.message;
}

TEST_F(UpdateRunTest, TheCleanUpNeverReachesOutOfTheClientFolderThroughLinks) {
  if (test::kWindows) {
    GTEST_SKIP() << "links need extra rights on Windows";
  }
  TempDir outside;
  WriteFileText(outside / "victim.txt", "keep me");
  Publish(Release());
  WriteFiles(client_, Release());
  std::filesystem::create_directory_symlink(outside.Path(), client_ / "assets" / "linked");
  std::filesystem::create_symlink(outside / "victim.txt", client_ / "victim-link.txt");

  // The listed files are already right, so "Updated." comes from the removal of the link to a
  // file.
  EXPECT_EQ(RunUpdate().Message, "Updated.");
  EXPECT_EQ(ReadFileText(outside / "victim.txt"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(client_ / "assets" / "linked")) << "not followed";
  EXPECT_FALSE(std::filesystem::is_symlink(client_ / "victim-link.txt"))
      << "an unlisted link to a file is removed itself, not its target";
}

// A small client whose paths need folders at two depths, for the obstacle and link cases.
std::vector<ReleaseFile> FolderRelease() {
  // The link test takes small.txt as entry [1], so the order has to stay.
  return {
      {"sub/inner.txt", "inner file"},
      {"small.txt", MakeBody(6000, 5)},
      {"deep/er/file.bin", MakeBody(4000, 6)},
  };
}

// The file's content, or a note when there is no readable file: one row's failure must not
// hide the rows after it.
std::string ContentOr(const std::filesystem::path& path) {
  try {
    return ReadFileText(path);
  } catch (const std::exception&) {
    return "<no file>";
  }
}

// Every file below `folder` with its content, to show that nothing there changed.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
  // A map keeps the paths sorted, so two snapshots compare equal whatever order the folder is read
  // in. Only files are recorded: an empty folder leaves no entry.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[platform::PathToUtf8(entry.path().lexically_relative(folder))] =
          ReadFileText(entry.path());
    }
  }
  return files;
}

// Something of the wrong kind on a listed path, or on the way to one: the run removes it and
// is the repair again, instead of failing the same way every time.
TEST_F(UpdateRunTest, ObstaclesOnListedPathsAreRemovedSoThatTheRunRepairs) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path& client)> place;
    std::string removed;  // as the log names it
  };
  const Row rows[] = {
      {"a file where a folder must be",
       [](const std::filesystem::path& c) { WriteFileText(c / "sub", "stray"); }, "sub"},
      {"a file deeper on the way",
       [](const std::filesystem::path& c) {
         WriteFiles(c, {{"deep/er", "stray"}});
       },
       "deep/er"},
      {"a folder where a file must be",
       [](const std::filesystem::path& c) {
         WriteFiles(c, {{"small.txt/junk.bin", "x"}, {"small.txt/nested/more.bin", "y"}});
       },
       "small.txt"},
      {"a folder where the temporary file goes",
       [](const std::filesystem::path& c) {
         WriteFiles(c, {{"small.txt.mrvtmp/junk.bin", "x"}});
       },
       "small.txt.mrvtmp"},
  };
  Publish(FolderRelease());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty client folder. What the previous row installed would otherwise
    // be in the way of the obstacle placed next.
    std::filesystem::remove_all(client_);
    std::filesystem::create_directories(client_);
    row.place(client_);

    const Result result = RunUpdate();
    EXPECT_EQ(result.Message, "Updated.");
    EXPECT_TRUE(result.Ok);
    // The log goes on from row to row, but the rows remove different paths, so a line found here
    // cannot come from an earlier row.
    EXPECT_TRUE(LogHas("  obstaculo quitado: " + row.removed));
    for (const ReleaseFile& f : FolderRelease()) {
      // Compared inside EXPECT_TRUE so that a failure prints the path and not thousands of bytes
      // of content.
      EXPECT_TRUE(ContentOr(integrity::ClientFilePath(client_, f.path)) == f.content) << f.path;
    }
    EXPECT_TRUE(Check().success) << Check().message;
    // A second run that finds nothing to do shows that the obstacle is gone for good and that the
    // repair left nothing behind to remove.
    EXPECT_EQ(RunUpdate().Message, "Up to date.");
  }
}

// A manifest that lists "a" and also "a/b" asks for a file and a folder at one place.
TEST_F(UpdateRunTest, AManifestListingAPathBelowAnotherIsRefusedBeforeAnythingChanges) {
  struct Row {
    std::vector<std::string> paths;
    bool refused;
  };
  // The comparison goes by whole path parts and ignores letter case: "A" is the first folder of
  // "a/b/c". "ab" and "a.txt" also begin with "a", but no slash follows it, so those releases are
  // accepted.
  const Row rows[] = {
      {{"a", "a/b"}, true},
      {{"a/b/c", "A"}, true},  // in any order and letter case
      {{"x/y.txt", "X/Y.TXT/z"}, true},
      {{"ab", "a/b"}, false},
      {{"a.txt", "a/b", "a/c"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.paths));
    std::vector<ReleaseFile> files;
    for (const std::string& p : row.paths) files.push_back({p, "content of " + p});
    Publish(files);
    std::filesystem::remove_all(client_);
    // Neither file is listed in any row, so a run that went on to its clean-up would delete both.
    // Finding them unchanged shows that the refusal came before that step.
    WriteFiles(client_, {{"keep.me", "unlisted"}, {"a.bin", "old"}});
    // Written again for each row, because a row that is accepted replaces the stored copies.
    StoreOldCopies();

    const Result result = RunUpdate();
    if (!row.refused) {
      EXPECT_EQ(result.Message, "Updated.");
      continue;
    }
    // The manifest is properly signed, so the refusal concerns its content, and the player sees
    // the same message as for a manifest that cannot be parsed.
    EXPECT_EQ(result.Message, "Remote manifest with invalid format.");
    EXPECT_FALSE(result.Ok);
    EXPECT_FALSE(result.Updated);
    EXPECT_EQ(Snapshot(client_),
              (std::map<std::string, std::string>{{"a.bin", "old"}, {"keep.me", "unlisted"}}))
        << "nothing downloaded, nothing removed";
    ExpectOldCopies();
  }
}

// Links below the client folder lead elsewhere; nothing the run writes, resumes, moves or
// removes goes through one. Each link is removed itself and a real file or folder takes its
// place, while what it led to stays as it was.
TEST_F(UpdateRunTest, LinksOnTheWayAreRemovedAndNeverFollowed) {
  const std::string small = FolderRelease()[1].content;
  struct Row {
    const char* name;
    // Decides how the link is made and whether a failure to make it may be passed over: only file
    // links may be refused by the system.
    bool toFolder;        // a folder link (a junction on Windows); otherwise a file link
    const char* link;     // below the client folder
    std::string outside;  // content of the outside file "victim.bin"
    const char* removed;  // as the log names it
  };
  const Row rows[] = {
      {"a folder on the way", true, "sub", "outside content", "sub"},
      {"a folder deeper on the way", true, "deep/er", "outside content", "deep/er"},
      {"the listed file, leading to a folder", true, "small.txt", "outside content", "small.txt"},
      // The first half of the right content: a resume would append the rest to it.
      {"the temporary file", false, "small.txt.mrvtmp", small.substr(0, 3000), "small.txt.mrvtmp"},
      // Right content, so that following it would find the file up to date.
      {"the listed file, with the right content", false, "small.txt", small, "small.txt"},
  };
  Publish(FolderRelease());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir outside;
    WriteFileText(outside / "victim.bin", row.outside);
    // Has the name of a listed file below "sub". A run that followed the link at "sub" would find
    // and overwrite this file, and the snapshot would show it.
    WriteFileText(outside / "inner.txt", "outside content");
    std::filesystem::remove_all(client_);
    std::filesystem::create_directories(client_);
    const std::filesystem::path link = integrity::ClientFilePath(client_, row.link);
    std::filesystem::create_directories(link.parent_path());
    const bool made = row.toFolder ? test::MakeFolderLink(link, outside.Path())
                                   : test::MakeFileLink(link, outside / "victim.bin");
    if (!made) {
      // Windows grants file links only in developer mode; junctions need no rights.
      EXPECT_FALSE(row.toFolder) << "a folder link could not be made";
      continue;
    }
    // Makes sure that the row really starts with a link; with an ordinary file or folder in its
    // place the run could succeed and prove nothing.
    ASSERT_TRUE(platform::IsLink(link));
    // Taken after the outside files are written and before the run, so a file added, changed or
    // removed through the link makes the two snapshots differ.
    const auto before = Snapshot(outside.Path());

    const Result result = RunUpdate();
    EXPECT_EQ(Snapshot(outside.Path()), before) << "the outside folder changed";
    EXPECT_TRUE(LogHas(std::string("  obstaculo quitado: ") + row.removed));
    if (test::RunningUnderWine()) {
      // Wine removes what a folder link leads to, never the link itself: the run must stop
      // there rather than write through the link that stayed.
      EXPECT_EQ(result.Message, "No connection / update error (IoError). Using local files.");
      EXPECT_TRUE(
          LogHas("EXCEPCION IoError: cannot remove the link " + platform::PathToUtf8(link)));
      // An ordinary removal leaves the link where it is under Wine, so it has to be taken away
      // specially before the next row clears the client folder.
      EXPECT_TRUE(test::RemoveLinkUnderWine(link));
      continue;
    }
    EXPECT_EQ(result.Message, "Updated.");
    EXPECT_FALSE(platform::IsLink(link));
    for (const ReleaseFile& f : FolderRelease()) {
      EXPECT_TRUE(ContentOr(integrity::ClientFilePath(client_, f.path)) == f.content) << f.path;
    }
    EXPECT_TRUE(Check().success) << Check().message;
  }
}

TEST_F(UpdateRunTest, ALeftoverTemporaryFileIsDeletedWithoutCountingAsAnUpdate) {
  Publish(Release());
  WriteFiles(client_, Release());
  // One leftover lies beside a file that is already current, the other belongs to no listed file
  // and has its suffix in capitals. Both are removed, and unlike other unlisted files they do not
  // turn the result into "Updated.".
  WriteFiles(client_, {{"assets/sounds.pak.mrvtmp", "half"}, {"gone.bin.MRVTMP", "x"}});
  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "Up to date.");
  EXPECT_FALSE(result.Updated);
  EXPECT_FALSE(Exists("assets/sounds.pak.mrvtmp"));
  EXPECT_FALSE(Exists("gone.bin.MRVTMP"));
}

TEST_F(UpdateRunTest, AManifestFetchThatFailsTwiceIsRetried) {
  options_.manifestLimit = milliseconds(300);
  // Attempt 1: the manifest answers 500. Attempt 2: the manifest arrives, but the signature
  // waits past the limit that both share. Attempt 3 works.
  manifestBehaviours = {Behavior::Status(500), Behavior::Normal()};
  // The signature is asked for only once the manifest has arrived. Attempt 1 stops at the
  // manifest, so the delayed answer is still first in line for attempt 2, where 3000 ms is far
  // past the limit of 300 ms.
  signatureBehaviours = {Behavior::DelayHeaders(milliseconds(3000)), Behavior::Normal()};
  Publish(Release());
  WriteFiles(client_, Release());

  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "Up to date.");
  EXPECT_TRUE(result.Ok);
  EXPECT_EQ(ReportTexts(),
            (std::vector<std::string>{
                "Checking for updates...", "Server did not answer. Retrying (1 of 3)...",
                "Server did not answer. Retrying (2 of 3)...", kUpToDateReport}));
  EXPECT_EQ(reports_[1].fraction, 0.0);
  EXPECT_EQ(sleeper_.Pauses(), (std::vector<std::int64_t>{2000, 2000}));
  const auto log = Log();
  ASSERT_GE(log.size(), 4u);
  // The type in the log tells the two failures apart: an answer with an error status is an
  // HttpError, an answer that does not come in time a NetworkError.
  EXPECT_EQ(log[1], "sondeo del manifiesto 1/3 fallo: HttpError");
  EXPECT_EQ(log[2], "sondeo del manifiesto 2/3 fallo: NetworkError");
  EXPECT_EQ(log[3], "manifiesto + firma descargados");
}

TEST_F(UpdateRunTest, ThreeFailedManifestFetchesEndWithTheConnectionMessage) {
  manifestBehaviours = {Behavior::Status(503)};
  Publish(Release());
  StoreOldCopies();
  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "No connection / update error (HttpError). Using local files.");
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Updated);
  EXPECT_EQ(server_.RequestCount("/srv/manifest.bin"), 3);
  // Without a manifest there is nothing to verify, so the signature is not requested.
  EXPECT_EQ(server_.RequestCount("/srv/manifest.sig"), 0);
  // Two pauses for three attempts: after the last failure the run ends without waiting.
  EXPECT_EQ(sleeper_.Pauses(), (std::vector<std::int64_t>{2000, 2000}));
  const std::string url = server_.Url("/srv/manifest.bin");
  // An error that ends the run closes the log with an "EXCEPCION" line in place of the usual
  // "resultado:" line.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "--- update desde " + server_.Url("/srv/"),
                       "sondeo del manifiesto 1/3 fallo: HttpError",
                       "sondeo del manifiesto 2/3 fallo: HttpError",
                       "sondeo del manifiesto 3/3 fallo: HttpError",
                       "EXCEPCION HttpError: GET " + url + ": HTTP status 503",
                   }));
  ExpectOldCopies();
}

TEST_F(UpdateRunTest, AListedFileTheServerDoesNotHaveIsNamedAsTheServersFault) {
  fileBehaviours = {Behavior::Status(404)};
  Publish(Release());
  StoreOldCopies();
  const Result result = RunUpdate();
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Updated);
  // Only the start of the address is compared, since the rest depends on which of the absent files
  // is named.
  EXPECT_EQ(result.Message.rfind(
                "The update server is missing a file of this release (" + server_.Url("/srv/"), 0),
            0u)
      << result.Message;
  EXPECT_NE(result.Message.find("). Using local files."), std::string::npos) << result.Message;
  EXPECT_EQ(result.Message.find("antivirus"), std::string::npos);
  EXPECT_TRUE(LogHasPrefix("  [1] el servidor no tiene el archivo (status 404)"));
  EXPECT_TRUE(LogHasPrefix("EXCEPCION HttpError: GET " + server_.Url("/srv/")));
  // A 404 will not change by asking again, so there is no second attempt, unlike after a status
  // 500.
  EXPECT_FALSE(LogHasPrefix("  [2]"));
  EXPECT_FALSE(LogHasPrefix("resultado:"));
  ExpectOldCopies();
}

TEST_F(UpdateRunTest, AFileThatCannotBeDownloadedEndsTheRunWithTheConnectionMessage) {
  fileBehaviours = {Behavior::Status(500)};
  Publish(Release());
  StoreOldCopies();
  const Result result = RunUpdate();
  // Each status 500 costs the file an attempt. When the attempts are used up the run reports a
  // stalled download, hence IoError here and not HttpError.
  EXPECT_EQ(result.Message, "No connection / update error (IoError). Using local files.");
  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(LogHasPrefix("EXCEPCION IoError: Download stalled at 0/"));
  EXPECT_FALSE(LogHasPrefix("resultado:"));
  ExpectOldCopies();
}

// An answer for the manifest or its signature longer than its limit: each attempt gives up on
// it as soon as the limit is passed, says so in the log, and the run ends like any failed fetch.
struct OversizeCase {
  const char* name;
  const char* file;  // "manifest.bin" or "manifest.sig"
  Behavior behaviour;
  std::string body;  // empty: the published one
  // The limit in bytes that applies to this file; the expected log line is built from it.
  std::size_t limit;
};

class UpdateRunOversizeCase : public UpdateRunTest,
                              public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(UpdateRunOversizeCase, IsAFailedAttemptWithItsOwnLogLine) {
  // The conditional below picks one of the two members and assigns to it. It has to come before
  // Publish(), which passes the lists on.
  const OversizeCase& c = GetParam();
  (std::string(c.file) == "manifest.bin" ? manifestBehaviours
                                         : signatureBehaviours) = {c.behaviour};
  Publish(Release());
  // Serving the same target again replaces what Publish() set up, so the behaviour has to be given
  // a second time along with the new body.
  if (!c.body.empty()) server_.Serve(std::string("/srv/") + c.file, c.body, {c.behaviour});
  StoreOldCopies();

  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "No connection / update error (IoError). Using local files.");
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(server_.RequestCount(std::string("/srv/") + c.file), 3);
  const std::string tooLarge = std::string("respuesta demasiado grande: ") + c.file + " supera " +
                               platform::FormatGroupedInteger(static_cast<std::int64_t>(c.limit)) +
                               " B";
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 8u) << ::testing::PrintToString(log);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(log[2 * n - 1], tooLarge);
    EXPECT_EQ(log[2 * n], "sondeo del manifiesto " + std::to_string(n) + "/3 fallo: IoError");
  }
  EXPECT_EQ(log[7].rfind("EXCEPCION IoError: GET " + server_.Url("/srv/") + c.file, 0), 0u)
      << log[7];
  EXPECT_EQ(Requests(),
            server_.RequestCount("/srv/manifest.bin") + server_.RequestCount("/srv/manifest.sig"))
      << "no file is fetched";
  ExpectOldCopies();
}

// The limit has to hold in two ways: for an answer that announces a length one byte over it, and
// for one without an end, where only counting what arrives can stop the read. The row names become
// part of the test names, so they must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunOversizeCase,
    ::testing::Values(OversizeCase{"ManifestDeclaredTooLong", "manifest.bin",
                                   Behavior::Endless(std::int64_t{kMaxManifestBytes} + 1), "",
                                   kMaxManifestBytes},
                      OversizeCase{"ManifestWithoutEnd", "manifest.bin", Behavior::Endless(), "",
                                   kMaxManifestBytes},
                      OversizeCase{"SignatureOneByteTooLong", "manifest.sig", Behavior::Normal(),
                                   std::string(kMaxSignatureBytes + 1, 'A'), kMaxSignatureBytes},
                      OversizeCase{"SignatureWithoutEnd", "manifest.sig", Behavior::Endless(), "",
                                   kMaxSignatureBytes}),
    [](const ::testing::TestParamInfo<OversizeCase>& row) { return row.param.name; });

TEST_F(UpdateRunTest, ASignatureOfExactlyTheLimitIsRead) {
  const std::string manifest = ManifestOf(Release());
  // Padded below to exactly the limit. Together with the row that is one byte longer, this fixes
  // the limit as the largest length still accepted.
  std::string signature = SignatureOf(manifest);
  signature.resize(kMaxSignatureBytes, ' ');  // white space around the Base64 text is trimmed
  Publish(Release(), manifest, signature);
  EXPECT_EQ(RunUpdate().Message, "Updated.");
}

TEST_F(UpdateRunTest, AnInvalidSizeFieldIsDownloadedAndCountsNoBytes) {
  const ReleaseFile file{"Morvane.exe", MakeBody(5000)};
  // The size field holds a word where a number belongs, while the digest is right. The file can
  // still be verified, so the bad size must not stop its installation.
  const std::string manifest =
      "MORVANE-MANIFEST-1\nMorvane.exe|many|" + test_support::Sha256Hex(file.content) + "\n";
  Publish({file}, manifest);
  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "Updated.");
  EXPECT_EQ(ReadFileText(client_ / "Morvane.exe"), file.content);
  // A size that cannot be read is carried as -1, and the log shows it that way.
  EXPECT_TRUE(LogHas("bajando Morvane.exe (" + platform::FormatGroupedInteger(-1) +
                     " B), parcial previo = " + platform::FormatGroupedInteger(0) + " B"));
  bool sawDownload = false;
  for (const Report& r : reports_) {
    if (r.text.rfind("Downloading ", 0) == 0) {
      sawDownload = true;
      // An invalid size adds nothing to the total. With a total of 0 the fraction stays at 0 and
      // the text ends in a size of zero, instead of dividing by zero or running past 1.
      EXPECT_EQ(r.fraction, 0.0);
      EXPECT_NE(r.text.find(" / " + FormatSize(0) + ")"), std::string::npos) << r.text;
    }
  }
  EXPECT_TRUE(sawDownload);
}

TEST_F(UpdateRunTest, ADigestWrongTwiceAbortsAndLeavesNoTemporaryFile) {
  auto files = Release();
  Publish(files);
  // Replaces the good answer from Publish(). The body has the listed length of 300000 bytes, so
  // only the digest can reveal it.
  server_.Serve("/srv/assets/sounds.pak", MakeBody(300000, 99));  // not what the manifest says
  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "Corrupt download: assets/sounds.pak. Update aborted.");
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Updated);
  EXPECT_FALSE(Exists("assets/sounds.pak.mrvtmp"));
  EXPECT_FALSE(Exists("assets/sounds.pak"));
  EXPECT_FALSE(Exists("Morvane.exe")) << "nothing is moved before the whole release is there";
  EXPECT_EQ(ReadFileText(client_ / "Morvane.exe.mrvtmp"), Release()[0].content)
      << "a file that arrived waits for the next run";
  // One request for the first download and one for the single retry from zero; the second wrong
  // digest ends the run.
  EXPECT_EQ(server_.RequestCount("/srv/assets/sounds.pak"), 2);
  const auto texts = ReportTexts();
  EXPECT_EQ(
      std::count(texts.begin(), texts.end(), "Re-downloading sounds.pak (checksum mismatch)..."),
      1);
  const auto log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "  hash NO coincide -> descarto el parcial y bajo de cero"),
            1);
  // The manifest of an unfinished release is not stored, so a later check cannot judge the client
  // by files it did not get.
  EXPECT_FALSE(std::filesystem::exists(data_ / "manifest.bin"));
}

TEST_F(UpdateRunTest, AWrongCompletePartialIsDownloadedAgainFromZero) {
  Publish(Release());
  WriteFiles(client_, Release());
  std::filesystem::remove(client_ / "Morvane.exe");
  // The leftover has exactly the listed 20000 bytes. By its size it is complete, so its digest is
  // checked before anything is requested, and it fails.
  WriteFiles(client_, {{"Morvane.exe.mrvtmp", std::string(20000, 'z')}});
  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "Updated.");
  // The one request is the download from zero; none was spent on resuming the leftover.
  EXPECT_EQ(server_.RequestCount("/srv/Morvane.exe"), 1);
  EXPECT_EQ(ReadFileText(client_ / "Morvane.exe"), Release()[0].content);
  const auto texts = ReportTexts();
  EXPECT_NE(
      std::find(texts.begin(), texts.end(), "Re-downloading Morvane.exe (checksum mismatch)..."),
      texts.end());
}

TEST_F(UpdateRunTest, AFileHeldByARunningClientGivesTheInUseMessageAndKeepsTheDownload) {
  if (!test::kWindows) {
    GTEST_SKIP() << "Linux lets a file be replaced while it is open";
  }
  Publish(Release());
  WriteFiles(client_, Release());
  WriteFileText(client_ / "Morvane.exe", "an older client");
  {
    // Sharing for reading lets the run open and hash the file but not replace it. The inner block
    // closes the handle before the second run starts.
    const platform::File held =
        platform::File::OpenRead(client_ / "Morvane.exe", platform::FileShare::Read);
    const Result result = RunUpdate();
    EXPECT_EQ(result.Message,
              "Morvane.exe is in use. Close every open Morvane client and press RETRY.");
    EXPECT_FALSE(result.Ok);
    EXPECT_FALSE(result.Updated);
    EXPECT_EQ(ReadFileText(client_ / "Morvane.exe.mrvtmp"), Release()[0].content);
    EXPECT_TRUE(LogHas("  no se pudo reemplazar Morvane.exe: IoError"));
  }
  // Once the client has closed, the next run takes the finished download without a request.
  const Result again = RunUpdate();
  EXPECT_EQ(again.Message, "Updated.");
  EXPECT_EQ(server_.RequestCount("/srv/Morvane.exe"), 1);
  EXPECT_EQ(ReadFileText(client_ / "Morvane.exe"), Release()[0].content);
}

TEST_F(UpdateRunTest, AFileTakenAwayAfterTheMoveIsAnAntivirusBlock) {
  Publish(Release());
  // The 1500 ms pause comes after the files have been moved into place and before they are looked
  // at again. Deleting a file at that moment stands for an antivirus that acts shortly after the
  // move. The length is compared so that other pauses do not trigger it.
  sleeper_.onPause = [this](milliseconds ms) {
    if (ms.count() == 1500) std::filesystem::remove(client_ / "assets" / "sounds.pak");
  };
  StoreOldCopies();
  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "Windows Defender (or your antivirus) blocked sounds.pak.");
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Updated);
  // Recorded by the run itself, and as a bare file name, without the folder.
  EXPECT_EQ(LastBlockedFile(), "sounds.pak");
  EXPECT_TRUE(LogHas("ANTIVIRUS bloqueo sounds.pak: AvBlockedException"));
  EXPECT_FALSE(LogHasPrefix("resultado:"));
  EXPECT_FALSE(LogHasPrefix("EXCEPCION"));
  // The copies are therefore written only after the settled files have been found in place.
  ExpectOldCopies();
}

// What the server publishes as signature and manifest, and how the run must end.
struct SignedCase {
  const char* name;
  std::string manifest;   // empty: the manifest of Release()
  std::string signature;  // "@sign": its signature with the test key; "@split": the same text
                          // broken into lines; anything else: served as it is
  std::string message;    // empty: the run succeeds
};

class UpdateRunSignedCase : public UpdateRunTest,
                            public ::testing::WithParamInterface<SignedCase> {};

TEST_P(UpdateRunSignedCase, OnlyAProvenManifestIsUsed) {
  const SignedCase& c = GetParam();
  const std::string manifest = c.manifest.empty() ? ManifestOf(Release()) : c.manifest;
  const std::string proper = SignatureOf(manifest);
  std::string signature = c.signature;
  if (signature == "@sign") {
    signature = proper;
  } else if (signature == "@split") {
    // Breaks the text after 20 and after 50 characters, with both kinds of line ending and one at
    // the very end.
    signature =
        proper.substr(0, 20) + "\r\n" + proper.substr(20, 30) + "\n" + proper.substr(50) + "\r\n";
  } else if (signature == "@otherkey") {
    // The signature is well formed and covers the right text, but comes from a new key pair, so
    // only verification with the expected key can refuse it.
    signature = SignatureOf(manifest, platform::EcdsaP256GenerateKey());
  }
  Publish(Release(), manifest, signature);
  StoreOldCopies();

  const Result result = RunUpdate();
  if (c.message.empty()) {
    EXPECT_EQ(result.Message, "Updated.");
    EXPECT_TRUE(result.Ok);
    // The server's line breaks are dropped before the signature is stored.
    EXPECT_EQ(ReadFileText(data_ / "manifest.sig"), proper) << "stored as one line";
    EXPECT_TRUE(Check().success) << Check().message;
    return;
  }
  EXPECT_EQ(result.Message, c.message);
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Updated);
  // A manifest that arrived but was refused is a final answer, unlike a failed fetch, which is
  // tried three times.
  EXPECT_EQ(server_.RequestCount("/srv/manifest.bin"), 1) << "no further attempts";
  EXPECT_EQ(Requests(), 2) << "no file is fetched";
  ExpectOldCopies();
  // A refusal is an ordinary result and gets the "resultado:" line; only runs ended by an error
  // leave it out.
  EXPECT_EQ(Log().back(), "resultado: Ok=False Updated=False :: " + c.message);
}

// The last two rows carry a valid signature over a bad manifest, which separates the format check
// from the signature check.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunSignedCase,
    ::testing::Values(SignedCase{"Signed", "", "@sign", ""},
                      SignedCase{"SignatureWithLineBreaks", "", "@split", ""},
                      SignedCase{"SignedByAnotherKey", "", "@otherkey",
                                 "Remote manifest without a valid signature. Update ignored."},
                      SignedCase{"SignatureNotBase64", "", "not*base64!",
                                 "Invalid remote signature."},
                      SignedCase{"NoMagicLine", "Morvane.exe|5|abc\n", "@sign",
                                 "Remote manifest with invalid format."},
                      SignedCase{"NoEntries", "MORVANE-MANIFEST-1\n", "@sign",
                                 "Remote manifest with invalid format."}),
    [](const ::testing::TestParamInfo<SignedCase>& row) { return row.param.name; });

TEST_F(UpdateRunTest, WithoutAKeyTheBuiltInKeyDecides) {
  const platform::Bytes fixtureKey =
      publish::ReadPrivateKeyFile(test::SourcePath("tests/fixtures/keys/private.pem"));
  const std::string fixturePublic(
      platform::Trim(ReadFileText(test::SourcePath("tests/fixtures/keys/public.txt"))));
  // The test can sign for the built-in key only if that key is the one from the fixtures, whose
  // private half is at hand. For another key it is skipped.
  if (platform::Base64Encode(integrity::BuiltInPublicKey()) != fixturePublic) {
    GTEST_SKIP() << "this build carries another public key";
  }
  const std::string manifest = ManifestOf(Release());
  platform::EcdsaKeyPair builtIn{fixtureKey, integrity::BuiltInPublicKey()};
  Publish(Release(), manifest, SignatureOf(manifest, builtIn));
  // Puts back the default value that SetUp() replaced with the test key, so the run falls back on
  // the built-in one.
  options_.publicKey = RunOptions{}.publicKey;
  EXPECT_EQ(RunUpdate().Message, "Updated.");

  // A manifest signed with the test program's own key is refused by the built-in one.
  Publish(Release(), manifest, SignatureOf(manifest));
  EXPECT_EQ(RunUpdate().Message, "Remote manifest without a valid signature. Update ignored.");
}

#ifdef MORVANE_CLI
TEST_F(UpdateRunTest, TheCommandLineRunsAnUpdateWithTheGivenKey) {
  Publish(Release());
  const auto cli = test::HostPath(MORVANE_CLI);
  const std::string key = platform::Base64Encode(TestKey().publicKeySpki);
  const auto runCli = [&](std::vector<std::string> args) {
    platform::Process p = platform::StartProcess(cli, args, {});
    EXPECT_TRUE(p.Wait(std::chrono::seconds(120)));
    // Without an exit code, as when the wait ran out, the result is -1, which matches none of the
    // codes expected below.
    return p.ExitCode().value_or(-1);
  };
  EXPECT_EQ(runCli({"update", "--public-key", key, server_.Url("/srv"),
                    platform::PathToUtf8(data_.Path())}),
            0);
  // The command is given the data folder and no client folder. Check() looks in "client" below it,
  // so a pass also shows that the command installs there.
  EXPECT_TRUE(Check().success) << Check().message;
  EXPECT_EQ(Log().back(), "resultado: Ok=True Updated=True :: Updated.");
  // The built-in key did not sign this release.
  EXPECT_EQ(runCli({"update", server_.Url("/srv"), platform::PathToUtf8(data_.Path())}), 1);
  EXPECT_EQ(runCli({"update", server_.Url("/srv")}), 2) << "usage error";
}
#endif

// --- several files at once ------------------------------------------------------------------

// Eight files of an installed release, each of which the published release changes.
std::vector<ReleaseFile> EightFiles(unsigned seed) {
  std::vector<ReleaseFile> files;
  for (unsigned i = 0; i < 8; ++i) {
    // Paths and lengths do not depend on the seed: f0 has 40000 bytes and f7 has 47000 in both
    // releases. Only the content differs, so an old file can be told from a new one by its digest
    // alone.
    files.push_back({"pak/f" + std::to_string(i) + ".bin", MakeBody(40000 + i * 1000, seed + i)});
  }
  return files;
}

class ConcurrentRunTest : public UpdateRunTest {
 protected:
  // Installs the release made with seed 100, together with its correctly signed manifest, and then
  // publishes the one made with seed 200. With eight transfers for eight files, all of them can be
  // in flight at once. The base SetUp() goes first because it sets the key and the sleeper.
  void SetUp() override {
    UpdateRunTest::SetUp();
    options_.transfers = 8;
    WriteFiles(client_, EightFiles(100));
    oldManifest_ = ManifestOf(EightFiles(100));
    WriteFileText(data_ / "manifest.bin", oldManifest_);
    WriteFileText(data_ / "manifest.sig", SignatureOf(oldManifest_));
    Publish(EightFiles(200));
  }
  void Serve(unsigned i, std::vector<Behavior> behaviours) {
    // Serves file i again with its right content, replacing the answer that Publish() gave it.
    server_.Serve("/srv/" + EightFiles(200)[i].path, EightFiles(200)[i].content,
                  std::move(behaviours));
  }
  // A failed run leaves the installed release and its copies exactly as they were: the local
  // check passes on the old release, so the player can play it.
  void ExpectOldReleaseIntact() const {
    for (const ReleaseFile& f : EightFiles(100)) {
      EXPECT_EQ(ReadFileText(integrity::ClientFilePath(client_, f.path)), f.content) << f.path;
    }
    EXPECT_EQ(ReadFileText(data_ / "manifest.bin"), oldManifest_);
    // Uses the stored copies, so it passes only if the old manifest and the old files still belong
    // together.
    const integrity::IntegrityResult check = Check();
    EXPECT_TRUE(check.success) << check.message;
  }
  std::string oldManifest_;
};

// One or two of eight files fail. Whatever order the failures happen in, the run reports the
// one a run of one file at a time would have met first, and nothing is moved into place.
struct FailureCase {
  const char* name;
  std::map<unsigned, std::vector<Behavior>> behaviours;  // by file; the rest are served well
  std::vector<unsigned> corrupt;                         // served with other bytes
  std::string message;
  std::string logPrefix;  // a line the log must hold
};

class ConcurrentFailureCase : public ConcurrentRunTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConcurrentFailureCase, ReportsTheEarliestAndLeavesTheOldReleaseIntact) {
  const FailureCase& c = GetParam();
  for (const auto& [i, behaviours] : c.behaviours) Serve(i, behaviours);
  for (const unsigned i : c.corrupt) {
    // The length is the listed one, so the file arrives complete and fails on its digest.
    server_.Serve("/srv/" + EightFiles(200)[i].path, MakeBody(40000 + i * 1000, 999));
  }
  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, c.message);
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Updated);
  EXPECT_TRUE(LogHasPrefix(c.logPrefix)) << ::testing::PrintToString(Log());
  ExpectOldReleaseIntact();

  // The next run resumes: what arrived complete is not asked for again.
  std::vector<std::string> complete;
  for (const auto& f : EightFiles(200)) {
    const auto tmp = integrity::ClientFilePath(client_, f.path + ".mrvtmp");
    // A temporary file of full length is a finished download: a corrupt one is deleted by the run,
    // and one cut short is smaller.
    if (platform::File::FileSizeOrZero(tmp) == static_cast<std::int64_t>(f.content.size())) {
      complete.push_back(f.path);
    }
  }
  // At least one file must have arrived complete, or the request counts checked at the end would
  // prove nothing.
  EXPECT_FALSE(complete.empty());
  for (unsigned i = 0; i < 8; ++i) Serve(i, {});  // which also starts each count again
  EXPECT_EQ(RunUpdate().Message, "Updated.");
  EXPECT_TRUE(Check().success);
  for (const auto& f : EightFiles(200)) {
    EXPECT_EQ(ReadFileText(integrity::ClientFilePath(client_, f.path)), f.content);
  }
  for (const std::string& path : complete) {
    EXPECT_EQ(server_.RequestCount("/srv/" + path), 0) << path;
  }
}

// An answer that comes only after a while.
Behavior Late(Behavior b) {
  b.headerDelay = milliseconds(300);
  return b;
}

// The last two rows swap the roles of files 1 and 6. File 1 is reported both times, although it
// fails later than file 6 in one row and sooner in the other, so the place in the plan decides and
// not the time.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConcurrentFailureCase,
    ::testing::Values(FailureCase{"OneOfEightAnswers500",
                                  {{3, {Behavior::Status(500)}}},
                                  {},
                                  "No connection / update error (IoError). Using local files.",
                                  "EXCEPCION IoError: Download stalled at 0/"},
                      // The corrupt file fails at once, the earlier one only after a while: still
                      // the earlier one is reported.
                      FailureCase{"AnEarlierSlowFailureWinsOverALaterQuickOne",
                                  {{1, {Late(Behavior::Status(500))}}},
                                  {6},
                                  "No connection / update error (IoError). Using local files.",
                                  "EXCEPCION IoError: Download stalled at 0/"},
                      FailureCase{"AnEarlierCorruptFileWinsOverALaterSlowFailure",
                                  {{6, {Late(Behavior::Status(500))}}},
                                  {1},
                                  "Corrupt download: pak/f1.bin. Update aborted.",
                                  "  hash NO coincide"}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return row.param.name; });

TEST_F(ConcurrentRunTest, AFileMissingOnTheServerIsReportedBeforeALaterCorruptOne) {
  Serve(3, {Late(Behavior::Status(404))});
  // 46000 bytes is the listed length of f6, so the file is wrong by its digest and not by its
  // size.
  server_.Serve("/srv/" + EightFiles(200)[6].path, MakeBody(46000, 999));
  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "The update server is missing a file of this release (" +
                                server_.Url("/srv/pak/f3.bin") + "). Using local files.");
  EXPECT_EQ(server_.RequestCount("/srv/pak/f3.bin"), 1) << "asked once: asking again is no use";
  ExpectOldReleaseIntact();
}

TEST_F(ConcurrentRunTest, AnAntivirusBlockInOneOfEightStopsTheOthersAndKeepsTheirDownloads) {
  if (test::kWindows) {
    GTEST_SKIP() << "Windows does not let a test take away a file that is open without sharing";
  }
  // Seven transfers stall after their first bytes; the eighth arrives and is taken away.
  for (unsigned i = 0; i < 8; ++i) {
    // File 4 keeps sending slowly, which gives progress reports during which it can be taken away.
    // The others send 1000 bytes and then hang for 20 seconds.
    Serve(i, {i == 4 ? Behavior::Slow(4000, milliseconds(40))
                     : Behavior::Stall(1000, std::chrono::seconds(20))});
  }
  const std::filesystem::path taken = client_ / "pak" / "f4.bin.mrvtmp";
  const auto started = std::chrono::steady_clock::now();
  const Result result = updater::Run(
      server_.Url("/srv/"), data_.Path(), client_,
      [&](const std::string& text, double) {
        // Removing a file that is already gone is no error, so later reports that name f4.bin do
        // no harm.
        if (text.find("f4.bin") != std::string::npos) std::filesystem::remove(taken);
      },
      options_);
  EXPECT_EQ(result.Message, "Windows Defender (or your antivirus) blocked f4.bin.");
  // The limit is half of the 20 seconds for which the server holds the stalled answers.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "the stalled transfers were stopped, not waited for";
  EXPECT_EQ(LastBlockedFile(), "f4.bin");
  ExpectOldReleaseIntact();
  for (unsigned i = 0; i < 8; ++i) {
    if (i == 4) continue;
    EXPECT_EQ(
        platform::File::FileSizeOrZero(client_ / "pak" / ("f" + std::to_string(i) + ".bin.mrvtmp")),
        1000)
        << "kept for the next run to resume: f" << i;
  }
}

// Answers 429 and 503: with Retry-After the pool waits what the server asks (at most 60 s) and
// asks again, costing the file no attempt; without it, or once a file was answered busy too
// often, the answer is an attempt like any other.
struct BusyCase {
  const char* name;
  std::vector<Behavior> behaviours;  // for every file
  std::vector<std::int64_t> pauses;  // every pause the run made, sorted
  std::string message;
};

class ConcurrentBusyCase : public ConcurrentRunTest,
                           public ::testing::WithParamInterface<BusyCase> {};

TEST_P(ConcurrentBusyCase, SlowsThePoolInsteadOfFailingEveryFile) {
  const BusyCase& c = GetParam();
  for (unsigned i = 0; i < 8; ++i) Serve(i, c.behaviours);
  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, c.message);
  // Transfers wait independently of each other, so the order of the pauses varies from run to run;
  // sorting makes the lists comparable.
  std::vector<std::int64_t> pauses = sleeper_.Pauses();
  std::sort(pauses.begin(), pauses.end());
  EXPECT_EQ(pauses, c.pauses);
}

std::vector<std::int64_t> Repeat(std::int64_t pause, std::size_t times,
                                 std::vector<std::int64_t> rest = {}) {
  // Sorts the result in the same way as the recorded pauses. Repeat(2000, 16, {1500}) gives 1500
  // followed by sixteen times 2000.
  rest.insert(rest.end(), times, pause);
  std::sort(rest.begin(), rest.end());
  return rest;
}

// Every successful row ends with the settling pause of 1500 ms. In the first row eight files are
// answered busy twice, which makes 16 pauses of 2 s. An hour is cut to 60000 ms, and a date in the
// header is not worked out but waited for with a fixed 5000 ms. Without the header the pause is
// the 3000 ms that follows a first failed attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConcurrentBusyCase,
    ::testing::Values(
        BusyCase{"AStormOf503WithRetryAfter",
                 {Behavior::Busy(503, "2"), Behavior::Busy(503, "2"), Behavior::Normal()},
                 Repeat(2000, 16, {1500}),
                 "Updated."},
        BusyCase{"A429AskingForAnHourWaitsAMinute",
                 {Behavior::Busy(429, "3600"), Behavior::Normal()},
                 Repeat(60000, 8, {1500}),
                 "Updated."},
        BusyCase{"ADateInRetryAfterWaitsFiveSeconds",
                 {Behavior::Busy(503, "Fri, 31 Dec 2100 23:59:59 GMT"), Behavior::Normal()},
                 Repeat(5000, 8, {1500}),
                 "Updated."},
        BusyCase{"A503WithoutRetryAfterIsAnAttempt",
                 {Behavior::Status(503), Behavior::Normal()},
                 Repeat(3000, 8, {1500}),
                 "Updated."}),
    [](const ::testing::TestParamInfo<BusyCase>& row) { return row.param.name; });

TEST_F(ConcurrentRunTest, ABusyAnswerForEverIsWaitedForABoundedNumberOfTimes) {
  Serve(2, {Behavior::Busy(503, "1")});
  const Result result = RunUpdate();
  EXPECT_EQ(result.Message, "No connection / update error (IoError). Using local files.");
  const auto pauses = sleeper_.Pauses();
  // The header asks for 1 second, so the pauses of 1000 ms are the ones spent on busy answers.
  // They stop at kMaxBusyAnswers, and from then on the same answer uses up the file's attempts.
  EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 1000), kMaxBusyAnswers) << "the busy waits";
  for (const std::int64_t attemptPause : {3000, 5000, 7000}) {
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), attemptPause), 1)
        << "then the attempts' own pauses";
  }
  const auto log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "  servidor ocupado (status 503): espero 1 s"),
            kMaxBusyAnswers);
  ExpectOldReleaseIntact();
}

TEST_F(ConcurrentRunTest, OneTransferAtATimeAsksInPlanOrder) {
  options_.transfers = 1;
  EXPECT_EQ(RunUpdate().Message, "Updated.");
  std::vector<std::string> fetched;
  for (const std::string& line : Log()) {
    // "bajando " has 8 characters and a path such as "pak/f0.bin" has 10, so this cuts out exactly
    // the path.
    if (line.rfind("bajando ", 0) == 0) fetched.push_back(line.substr(8, 10));
  }
  EXPECT_EQ(fetched,
            (std::vector<std::string>{"pak/f0.bin", "pak/f1.bin", "pak/f2.bin", "pak/f3.bin",
                                      "pak/f4.bin", "pak/f5.bin", "pak/f6.bin", "pak/f7.bin"}));
}

// --- against a real nginx (native only) ---------------------------------------------------

class UpdateRunNginxTest : public UpdateRunTest {
 protected:
  void StartNginx(bool https) {
    if (!test::NginxServer::Available(https)) {
      // The skip returns from this helper only, not from the test that called it. Each caller
      // therefore has to look at nginx_ and return by itself when it is empty.
      GTEST_SKIP() << "no nginx here";
    }
    WriteFiles(source_.Path(), Release());
    // Writes the published form of the release, with its signed manifest, where nginx will serve
    // it. This has the tool that prepares releases and the updater tested against each other.
    publish::WriteClientFolder(source_.Path(), root_ / "srv", TestKey().privateKeyPkcs8);
    nginx_.emplace(test::NginxServer::Options{root_.Path(), https});
  }
  TempDir source_;
  TempDir root_;
  // Declared after root_, so the server is stopped before the folder it serves is deleted.
  std::optional<test::NginxServer> nginx_;
};

TEST_F(UpdateRunNginxTest, InstallsThenFindsTheClientUpToDate) {
  StartNginx(false);
  if (!nginx_) return;
  const Result first = RunUpdate(nginx_->HttpUrl("/srv"));
  EXPECT_EQ(first.Message, "Updated.");
  EXPECT_TRUE(Check().success) << Check().message;

  // A partial download left behind is resumed with a range nginx honours.
  const std::string sounds = Release()[1].content;
  std::filesystem::remove(client_ / "assets" / "sounds.pak");
  // The first 100000 of 300000 bytes are genuine, so a resume that fetches the rest yields the
  // right digest.
  WriteFileText(client_ / "assets" / "sounds.pak.mrvtmp", sounds.substr(0, 100000));
  reports_.clear();
  const Result second = RunUpdate(nginx_->HttpUrl("/srv/"));
  EXPECT_EQ(second.Message, "Updated.");
  EXPECT_TRUE(LogHas("bajando assets/sounds.pak (" + platform::FormatGroupedInteger(300000) +
                     " B), parcial previo = " + platform::FormatGroupedInteger(100000) + " B"));
  // This line would mean that the server ignored the range and sent the file from its start, which
  // would still install but would not be a resume.
  EXPECT_FALSE(LogHasPrefix("  [1] Range IGNORADO"));
  EXPECT_TRUE(Check().success) << Check().message;

  const Result third = RunUpdate(nginx_->HttpUrl("/srv/"));
  EXPECT_EQ(third.Message, "Up to date.");
  EXPECT_FALSE(third.Updated);
}

// nginx closes each kept connection after two requests: the transfers open new ones and no
// attempt is lost to a connection that went away.
TEST_F(UpdateRunNginxTest, AServerThatClosesKeptConnectionsIsReconnectedTo) {
  if (!test::NginxServer::Available()) {
    GTEST_SKIP() << "no nginx here";
  }
  std::vector<ReleaseFile> files;
  for (unsigned i = 0; i < 40; ++i) {
    files.push_back({"pak/f" + std::to_string(i) + ".bin", MakeBody(3000 + i * 500, i)});
  }
  WriteFiles(source_.Path(), files);
  publish::WriteClientFolder(source_.Path(), root_ / "srv", TestKey().privateKeyPkcs8);
  // The last option is the number of requests per connection. 40 files, the manifest and the
  // signature make 42 requests, so at least 21 connections are needed, and each transfer has its
  // connection closed several times.
  nginx_.emplace(test::NginxServer::Options{root_.Path(), false, 2});
  options_.transfers = 4;
  EXPECT_EQ(RunUpdate(nginx_->HttpUrl("/srv/")).Message, "Updated.");
  EXPECT_TRUE(Check().success) << Check().message;
  // Such a line would record a first attempt lost to a broken connection.
  EXPECT_FALSE(LogHasPrefix("  [1] corte")) << ::testing::PrintToString(Log());
}

TEST_F(UpdateRunNginxTest, InstallsOverHttpsWithTheTestAuthority) {
  StartNginx(true);
  if (!nginx_) return;
  // The server's certificate comes from the test's own authority, which the run has to be told
  // about before it connects.
  options_.http.caFile = nginx_->CaFile();
  const Result result = RunUpdate(nginx_->HttpsUrl("/srv/"));
  EXPECT_EQ(result.Message, "Updated.");
  EXPECT_TRUE(Check().success) << Check().message;

  // A redirect from https to plain http is never followed.
  const Result downgraded = RunUpdate(nginx_->HttpsUrl("/to-http/srv/"));
  EXPECT_EQ(downgraded.Message, "No connection / update error (NetworkError). Using local files.");
}

}  // namespace
}  // namespace morvane::updater
