// Patches that fetch only what changed: release 1 is installed (with its manifest copy, as a
// run leaves it), release 2 is served by the local test server with its chunk indexes, and each
// case counts the body bytes the server sent. Every case ends with the client equal to release 2
// and the local check passing, whichever way each file arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "integrity/chunk_index.h"
#include "integrity/integrity_check.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/updater/chunked_release.h"
#include "tests/updater/updater_test_support.h"
#include "updater/progress.h"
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
using test_support::LogLines;
using test_support::MakeRelease;
using test_support::ReleaseFile;
using test_support::SignatureOf;
using test_support::TestKey;
using test_support::TopOf;
using test_support::WriteFiles;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * 1024;
// Large enough for an index, small enough for Wine.
constexpr std::size_t kArchiveSize = 6 * kMiB;
constexpr const char* kArchive = "packs/archive.pak";

// Release 1: the archive, a second large file and a small text file.
std::vector<ReleaseFile> ReleaseOne() {
  return {
      {kArchive, MakeBody(kArchiveSize, 1)},
      {"packs/music.bin", MakeBody(5 * kMiB, 2)},
      {"readme.txt", "Morvane Online\n"},
  };
}

std::string Insert(std::string s, std::size_t at, const std::string& what) {
  return s.insert(at, what);
}
std::string Overwrite(std::string s, std::size_t at, const std::string& what) {
  return s.replace(at, what.size(), what);
}

class ChunkedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.sleep = sleeper_.AsSleeper();
    options_.publicKey = TestKey().publicKeySpki;
    options_.idleLimit = std::chrono::seconds(5);
    options_.settlePause = std::chrono::milliseconds(0);
  }

  // Release 1 installed as a completed run leaves it.
  void Install(const std::vector<ReleaseFile>& files) {
    WriteFiles(client_, files);
    const ChunkedRelease release = MakeRelease(files);
    WriteFileText(data_ / "manifest.bin", release.manifest);
    WriteFileText(data_ / "manifest.sig", SignatureOf(release.manifest));
  }

  // Release 2 below "/srv/"; `indexBehaviours` and `fileBehaviours` apply to every index and to
  // every file served.
  void Publish(const std::vector<ReleaseFile>& files,
               const std::function<void(std::string&, std::string&)>& alterIndex = {}) {
    release_ = files;
    ChunkedRelease release = MakeRelease(files);
    server_.Serve("/srv/manifest.bin", release.manifest);
    server_.Serve("/srv/manifest.sig", SignatureOf(release.manifest));
    publishedIndexes_ = release.indexes;
    for (auto& [path, index] : release.indexes) {
      std::string servedPath = "/srv/" + path;
      if (alterIndex) {
        alterIndex(servedPath, index);
      }
      server_.Serve(servedPath, index, indexBehaviours);
      indexPaths_.push_back("/srv/" + path);
    }
    for (const ReleaseFile& f : files) {
      server_.Serve("/srv/" + f.path, f.content, fileBehaviours);
    }
  }

  Result RunUpdate() {
    return updater::Run(
        server_.Url("/srv/"), data_.Path(), client_,
        [this](const std::string& text, double fraction) {
          reports_.push_back({text, fraction});
        },
        options_);
  }

  std::int64_t FileBytes(const std::string& path) const {
    return server_.BodyBytesSent("/srv/" + path);
  }
  std::int64_t IndexBytes() const {
    std::int64_t sum = 0;
    for (const std::string& p : indexPaths_) sum += server_.BodyBytesSent(p);
    return sum;
  }
  int IndexRequests() const {
    int n = 0;
    for (const std::string& p : indexPaths_) n += server_.RequestCount(p);
    return n;
  }

  void ExpectReleaseTwoInstalled() const {
    for (const ReleaseFile& f : release_) {
      const auto path = integrity::ClientFilePath(client_, f.path);
      ASSERT_TRUE(std::filesystem::exists(path)) << f.path;
      EXPECT_TRUE(ReadFileText(path) == f.content) << f.path << " differs";
      EXPECT_FALSE(std::filesystem::exists(path.string() + ".mrvtmp")) << f.path;
    }
    const integrity::IntegrityResult check = integrity::CheckIntegrity(
        client_, data_ / "manifest.bin", data_ / "manifest.sig", TestKey().publicKeySpki);
    EXPECT_TRUE(check.success) << check.message;
  }

  bool LogHasPrefix(const std::string& prefix) const {
    for (const std::string& line : LogLines(data_.Path())) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::string LogText() const {
    std::string all;
    for (const std::string& line : LogLines(data_.Path())) all += line + "\n";
    return all;
  }

  struct Report {
    std::string text;
    double fraction;
  };

  TestServer server_;
  TempDir data_;
  std::filesystem::path client_ = data_ / "client";
  test_support::RecordingSleeper sleeper_;
  RunOptions options_;
  std::vector<ReleaseFile> release_;
  std::vector<std::string> indexPaths_;
  std::map<std::string, std::string> publishedIndexes_;  // as published, before any spoiling
  std::vector<Behavior> indexBehaviours;
  std::vector<Behavior> fileBehaviours;
  std::vector<Report> reports_;
};

// A file that another installed file already holds is copied, not fetched: renamed, moved into
// another folder, or listed twice. A source whose bytes no longer match its listed digest is no
// source.
TEST_F(ChunkedUpdateTest, AFileTheInstalledReleaseHoldsIsCopiedWithoutARequest) {
  const std::string map = MakeBody(300 * kKiB, 7);
  const std::string sound = MakeBody(200 * kKiB, 8);
  Install({{"maps/zone.bin", map}, {"sounds/old.ogg", sound}, {"readme.txt", "hi\n"}});
  // The installed sound no longer is what release 1 listed: it must be fetched.
  WriteFileText(integrity::ClientFilePath(client_, "sounds/old.ogg"), MakeBody(200 * kKiB, 9));
  Publish({{"maps/renamed.bin", map},
           {"moved/deeper/zone.bin", map},
           {"sounds/new.ogg", sound},
           {"readme.txt", "hi\n"}});

  const Result result = RunUpdate();
  ASSERT_TRUE(result.Ok) << result.Message;
  EXPECT_EQ(result.Message, "Updated.");
  EXPECT_EQ(server_.RequestCount("/srv/maps/renamed.bin"), 0);
  EXPECT_EQ(server_.RequestCount("/srv/moved/deeper/zone.bin"), 0);
  EXPECT_EQ(FileBytes("sounds/new.ogg"), static_cast<std::int64_t>(sound.size()));
  EXPECT_TRUE(LogHasPrefix("copia local maps/renamed.bin (")) << LogText();
  ExpectReleaseTwoInstalled();
  EXPECT_FALSE(std::filesystem::exists(integrity::ClientFilePath(client_, "maps/zone.bin")));
}

std::vector<ReleaseFile> WithArchive(std::string content, const char* path = kArchive) {
  std::vector<ReleaseFile> files = ReleaseOne();
  files[0] = {path, std::move(content)};
  return files;
}

// Flips one byte of every section list, or of the top.
void SpoilLists(std::string& index) {
  const std::optional<integrity::ChunkTop> top = TopOf(index);
  ASSERT_TRUE(top);
  for (std::size_t k = 0; k < top->sections.size(); ++k) {
    index[static_cast<std::size_t>(top->ListOffset(k)) + 7] ^= 0x01;
  }
}
void SpoilTop(std::string& index) { index[integrity::kChunkHeaderBytes + 20] ^= 0x01; }

enum class Arrives { Patched, Whole, Copied };

struct Scenario {
  const char* name;
  std::function<std::vector<ReleaseFile>()> releaseTwo;
  Arrives archive;
  // Patched: the most the archive may cost, its ranges and its index together. Whole: a
  // substring of the log line that says why.
  std::int64_t maxBytes = 0;
  const char* why = "";
  std::vector<Behavior> indexBehaviours = {};
  std::vector<Behavior> fileBehaviours = {};
  std::function<void(std::string& servedPath, std::string& index)> alterIndex = {};
  std::function<void(const std::filesystem::path& archive)> spoilLocal = {};
  std::int64_t exactBytes = -1;  // the archive's bytes sent, when the case knows them
};

// What a patch may cost beyond the new bytes: the chunks around each change and the lists of
// the sections it touches.
constexpr std::int64_t kSlack = 320 * 1024;

const std::string kInserted = MakeBody(32 * kKiB, 50);
const std::string kOverwritten = MakeBody(64 * kKiB, 51);
const std::string kAppended = MakeBody(512 * kKiB, 52);
const std::string kArchiveOne = MakeBody(kArchiveSize, 1);

std::string Overwritten() { return Overwrite(kArchiveOne, 3 * kMiB, kOverwritten); }

const Scenario kScenarios[] = {
    {"Insertion", [] { return WithArchive(Insert(kArchiveOne, 2 * kMiB, kInserted)); },
     Arrives::Patched, 32 * kKiB + kSlack},
    {"Overwrite", [] { return WithArchive(Overwritten()); }, Arrives::Patched, 64 * kKiB + kSlack},
    {"Append", [] { return WithArchive(kArchiveOne + kAppended); }, Arrives::Patched,
     512 * kKiB + kSlack},
    {"AFileThatShrank", [] { return WithArchive(kArchiveOne.substr(0, 5 * kMiB)); },
     Arrives::Patched, kSlack},
    {"RewrittenWholeGoesByTheHalfRule", [] { return WithArchive(MakeBody(kArchiveSize, 99)); },
     Arrives::Whole, 0, "mas de la mitad"},
    {"RenamedCostsNothing", [] { return WithArchive(kArchiveOne, "packs/renamed.pak"); },
     Arrives::Copied},
    {"ACorruptedLocalSourceStillEndsRight",
     [] { return WithArchive(Overwritten()); },
     Arrives::Patched,
     64 * kKiB + 100 * kKiB + kSlack,
     "",
     {},
     {},
     {},
     [](const std::filesystem::path& archive) {
       std::string bytes = ReadFileText(archive);
       WriteFileText(archive, Overwrite(bytes, 1 * kMiB, MakeBody(100 * kKiB, 77)));
     }},
    {"ARangeCutOnceIsAskedAgainFromItsFirstMissingChunk",
     [] { return WithArchive(Overwritten()); },
     Arrives::Patched,
     64 * kKiB + kSlack + 20000,
     "",
     {},
     {Behavior::Cut(20000), Behavior::Normal()}},
    {"AServerThatIgnoresRanges",
     [] { return WithArchive(Overwritten()); },
     Arrives::Whole,
     0,
     "Range IGNORADO, status 200",
     {Behavior::IgnoreRange()},
     {Behavior::IgnoreRange()}},
    {"AWrongContentRange",
     [] { return WithArchive(Overwritten()); },
     Arrives::Whole,
     0,
     "Content-Range 'bytes ",
     {},
     {Behavior::RangeShifted(1)}},
    {"ATopThatIsNotTheSignedOne",
     [] { return WithArchive(Overwritten()); },
     Arrives::Whole,
     0,
     "indice que no coincide con el manifiesto",
     {},
     {},
     [](std::string&, std::string& index) { SpoilTop(index); }},
    {"AListThatDoesNotMatch",
     [] { return WithArchive(Overwritten()); },
     Arrives::Whole,
     0,
     "que no coincide",
     {},
     {},
     [](std::string&, std::string& index) { SpoilLists(index); }},
    {"AMissingIndex",
     [] { return WithArchive(Overwritten()); },
     Arrives::Whole,
     0,
     "indice no disponible, status 404",
     {},
     {},
     [](std::string& servedPath, std::string&) { servedPath += ".gone"; }},
    {"AMissingIndexLeavesAnEarlierPartialDownloadToResume",
     [] { return WithArchive(Overwritten()); },
     Arrives::Whole,
     0,
     "indice no disponible, status 404",
     {},
     {},
     [](std::string& servedPath, std::string&) { servedPath += ".gone"; },
     [](const std::filesystem::path& archive) {
       WriteFileText(archive.string() + ".mrvtmp", Overwritten().substr(0, 4 * kMiB));
     },
     static_cast<std::int64_t>(kArchiveSize - 4 * kMiB)},
};

void PrintTo(const Scenario& c, std::ostream* out) { *out << c.name; }

class ChunkedScenario : public ChunkedUpdateTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ChunkedScenario, EndsWithReleaseTwoAtTheCostExpected) {
  const Scenario& c = GetParam();
  Install(ReleaseOne());
  if (c.spoilLocal) {
    c.spoilLocal(integrity::ClientFilePath(client_, kArchive));
  }
  indexBehaviours = c.indexBehaviours;
  fileBehaviours = c.fileBehaviours;
  const std::vector<ReleaseFile> two = c.releaseTwo();
  Publish(two, c.alterIndex);

  const Result result = RunUpdate();
  ASSERT_TRUE(result.Ok) << result.Message << "\n" << LogText();
  EXPECT_EQ(result.Message, "Updated.");
  ExpectReleaseTwoInstalled();
  const std::int64_t size = static_cast<std::int64_t>(two[0].content.size());
  const std::int64_t fileBytes = FileBytes(two[0].path);
  switch (c.archive) {
    case Arrives::Patched:
      EXPECT_GT(fileBytes, 0);
      EXPECT_LE(fileBytes + IndexBytes(), c.maxBytes)
          << "file " << fileBytes << ", index " << IndexBytes() << "\n"
          << LogText();
      EXPECT_TRUE(LogHasPrefix("  por trozos: ")) << LogText();
      {
        // The index kept for the next update is the one published, though only part of it was
        // fetched.
        const std::string hex = test_support::Sha256Hex(two[0].content);
        EXPECT_TRUE(ReadFileText(data_ / "chunks" / (hex + ".idx")) ==
                    publishedIndexes_.at("manifest.chunks/" + hex + ".idx"));
      }
      break;
    case Arrives::Whole:
      // Whole, perhaps resumed from the first bytes the patch had verified.
      EXPECT_GT(fileBytes, c.exactBytes >= 0 ? c.exactBytes - 1 : size / 2);
      if (c.exactBytes >= 0) {
        EXPECT_EQ(fileBytes, c.exactBytes);
      }
      EXPECT_NE(LogText().find(std::string("  sin trozos (")), std::string::npos) << LogText();
      EXPECT_NE(LogText().find(c.why), std::string::npos) << LogText();
      break;
    case Arrives::Copied:
      EXPECT_EQ(fileBytes, 0);
      EXPECT_EQ(IndexRequests(), 0);
      break;
  }
  // The other files did not change and cost nothing.
  EXPECT_EQ(FileBytes("packs/music.bin"), 0);
  EXPECT_EQ(FileBytes("readme.txt"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkedScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& row) {
                           return row.param.name;
                         });

// The status line counts the bytes to fetch: the ranges of the patched file, not its size.
TEST_F(ChunkedUpdateTest, TheProgressTotalIsTheBytesToFetch) {
  Install(ReleaseOne());
  Publish(WithArchive(Overwritten()));
  ASSERT_TRUE(RunUpdate().Ok) << LogText();
  const std::int64_t ranges = FileBytes(kArchive);
  ASSERT_GT(ranges, 0);
  ASSERT_LT(ranges, static_cast<std::int64_t>(kArchiveSize / 4));
  const std::string total = FormatSize(ranges);
  std::optional<Report> last;
  for (const Report& r : reports_) {
    if (r.text.rfind("Downloading archive.pak  (", 0) == 0) last = r;
  }
  ASSERT_TRUE(last) << "no download report";
  EXPECT_EQ(last->text.substr(0, last->text.find(')') + 1),
            "Downloading archive.pak  (" + total + " / " + total + ")");
  EXPECT_DOUBLE_EQ(last->fraction, 1.0);
}

// Once the server answered a range with the whole file, no other file is patched in the run:
// each would cost an index request answered whole as well.
TEST_F(ChunkedUpdateTest, AServerThatIgnoredARangeIsNotAskedForRangesAgain) {
  options_.transfers = 1;
  Install(ReleaseOne());
  indexBehaviours = {Behavior::IgnoreRange()};
  fileBehaviours = {Behavior::IgnoreRange()};
  std::vector<ReleaseFile> two = WithArchive(Overwritten());
  two[1].content = Overwrite(two[1].content, 1 * kMiB, MakeBody(64 * kKiB, 53));
  Publish(two);
  ASSERT_TRUE(RunUpdate().Ok) << LogText();
  ExpectReleaseTwoInstalled();
  EXPECT_EQ(IndexRequests(), 1);
  const std::string log = LogText();
  EXPECT_NE(log.find("  sin trozos (Range IGNORADO, status 200)"), std::string::npos) << log;
  EXPECT_NE(log.find("  sin trozos (el servidor ya ignoro un Range)"), std::string::npos) << log;
}

// An unchanged release costs the two requests of today, and no index.
TEST_F(ChunkedUpdateTest, AnUnchangedReleaseAsksForNoIndex) {
  Install(ReleaseOne());
  Publish(ReleaseOne());
  const Result result = RunUpdate();
  ASSERT_TRUE(result.Ok) << result.Message;
  EXPECT_EQ(result.Message, "Up to date.");
  EXPECT_EQ(IndexRequests(), 0);
  EXPECT_EQ(server_.RequestCount("/srv/manifest.bin") + server_.RequestCount("/srv/manifest.sig"),
            2);
}

}  // namespace
}  // namespace morvane::updater

namespace morvane::updater {
namespace {

// A run keeps the index of every indexed content of the release it stored, and only those; the
// next patch finds chunks in every installed file whose index is kept, so a large file moved
// and changed at once is patched from its old place.
TEST_F(ChunkedUpdateTest, KeptIndexesLetAMovedAndChangedFileBePatched) {
  Install(ReleaseOne());
  Publish(ReleaseOne());
  ASSERT_TRUE(RunUpdate().Ok);
  const auto kept = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data_ / "chunks")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> want;
  for (const ReleaseFile& f : ReleaseOne()) {
    if (f.content.size() >= static_cast<std::size_t>(integrity::kChunkedMinimumSize)) {
      want.push_back(test_support::Sha256Hex(f.content) + ".idx");
    }
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(kept(), want);

  std::vector<ReleaseFile> two = WithArchive(Overwritten(), "moved/archive.pak");
  Publish(two);
  const Result result = RunUpdate();
  ASSERT_TRUE(result.Ok) << result.Message << "\n" << LogText();
  ExpectReleaseTwoInstalled();
  EXPECT_GT(FileBytes("moved/archive.pak"), 0);
  EXPECT_LE(FileBytes("moved/archive.pak") + IndexBytes(), 64 * kKiB + kSlack) << LogText();
  // The moved archive's old index went with its content; the new one is kept.
  EXPECT_EQ(kept().size(), 2U);
  EXPECT_TRUE(std::filesystem::exists(data_ / "chunks" /
                                      (test_support::Sha256Hex(two[0].content) + ".idx")));
}

}  // namespace
}  // namespace morvane::updater
