/*
 * Exercises the updater log through the files it leaves on disk: each test points a log at a
 * temporary folder, writes entries, then reads the bytes back and checks their framing and order.
 * Some tests own an UpdateLog object, while others go through SetLogFolder, WriteLog and LogGroup,
 * which take no log object. A folder has to be set before anything is written, since a log without
 * one drops its entries. The threaded tests start their writers at a common gate and join them
 * before reading, so the file is complete when it is checked.
 */
#include "startup/update_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "tests/support/start_gate.h"
#include "tests/support/test_support.h"

namespace morvane::startup {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// Matches the 19 characters of the entry stamp, such as "2031-04-05 06:07:08". With the two spaces
// that follow, the text of an entry starts at offset 21, which is where the substr(21) calls below
// come from.
constexpr const char* kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";

// The entries of a log file; fails the test when a line is not ended by CR LF.
std::vector<std::string> Entries(const std::filesystem::path& path) {
  const std::string content = ReadFileText(path);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find("\r\n", start);
    if (end == std::string::npos) {
      // Without the break, end + 2 would be computed from npos and wrap round to 1, so the scan
      // would start again near the beginning of the file.
      ADD_FAILURE() << "unterminated entry: " << content.substr(start);
      break;
    }
    out.push_back(content.substr(start, end - start));
    // The split looks for CR LF pairs, so an entry ended by a bare LF would stay glued to the next
    // one. Finding an LF inside a piece exposes that.
    EXPECT_EQ(out.back().find('\n'), std::string::npos) << out.back();
    start = end + 2;
  }
  return out;
}

// Runs in a temporary current folder, where a relative "updater.log" would land.
class InTempCurrentDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old folder must be saved before the switch. TearDown goes back to it before dir_ is
    // destroyed, because Windows refuses to remove a folder that is some process's current one.
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
  }
  void TearDown() override { std::filesystem::current_path(saved_); }
  TempDir dir_;
  std::filesystem::path saved_;
};

TEST_F(InTempCurrentDir, OffUntilAFolderIsSet) {
  UpdateLog log;
  EXPECT_TRUE(log.Path().empty());
  log.Write("nada");
  // An empty directory proves that the write created no file at all, not even under the bare
  // relative name.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));

  log.SetFolder("");  // an empty folder means the bare relative name
  EXPECT_EQ(log.Path(), std::filesystem::path("updater.log"));
  log.Write("algo");
  EXPECT_EQ(Entries(dir_ / "updater.log").size(), 1U);
}

TEST(UpdateLog, FolderIsJoinedWithASingleSeparator) {
  TempDir dir;
  using Native = std::filesystem::path::string_type;
  // The comparison uses native strings because path equality works element by element and would
  // treat a doubled separator as equal to a single one.
  const Native base = dir.Path().native();
  const Native sep(1, std::filesystem::path::preferred_separator);
  const Native name = std::filesystem::path("updater.log").native();
  struct Case {
    Native folder;
    Native expected;
  };
  std::vector<Case> cases = {
      {base, base + sep + name},
      {base + Native(1, '/'), base + Native(1, '/') + name},
  };
  // The backslash counts as a separator on Windows alone, so the same input has a different
  // expected result on each platform.
  if (test::kWindows) {
    cases.push_back({base + Native(1, '\\'), base + Native(1, '\\') + name});
  }
  for (const auto& c : cases) {
    UpdateLog log;
    log.SetFolder(std::filesystem::path(c.folder));
    EXPECT_EQ(log.Path().native(), c.expected);
    log.Write("x");
    EXPECT_EQ(Entries(dir / "updater.log").size(), 1U);
    // All cases share one folder, so the file is removed to let the next case expect exactly one
    // entry again.
    std::filesystem::remove(dir / "updater.log");
  }
  if (!test::kWindows) {
    // A backslash is an ordinary character of a Linux name, so a separator still follows it.
    UpdateLog log;
    log.SetFolder(std::filesystem::path(base + Native(1, '\\')));
    EXPECT_EQ(log.Path().native(), base + Native(1, '\\') + sep + name);
  }
}

TEST(UpdateLog, EntryIsStampTwoSpacesTextAndCrLf) {
  TempDir dir;
  UpdateLog log;
  log.SetFolder(dir.Path());
  const std::string spanish =
      "bajando data/mapa.bin (1.024 B) \xC2\xB7 espa\xC3\xB1ol \xE2\x80\x94 ok";
  log.Write("--- update desde https://example.test/");
  // Empty text still makes an entry: the stamp, two spaces and CR LF, 23 bytes in total.
  log.Write("");
  log.Write(spanish);
  const auto entries = Entries(dir / "updater.log");
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_TRUE(std::regex_match(
      entries[0], std::regex(std::string(kStamp) + "  --- update desde https://example\\.test/")))
      << entries[0];
  EXPECT_TRUE(std::regex_match(entries[1], std::regex(std::string(kStamp) + "  "))) << entries[1];
  // UTF-8 passes through byte for byte, and there is no byte-order mark in front.
  EXPECT_EQ(entries[2].substr(21), spanish);
  // The file has to open with the first digits of the year. A UTF-8 mark would put the byte EF
  // there instead.
  EXPECT_EQ(ReadFileText(dir / "updater.log").substr(0, 2), "20");
}

TEST(UpdateLog, OversizedFileIsDeletedBeforeTheNextEntry) {
  struct Case {
    std::int64_t size;
    // The limit is inclusive: a file of exactly kLogMaxSize bytes is kept and grows past it with
    // the next entry, while one more byte gets it deleted first.
    bool kept;
  } cases[] = {{kLogMaxSize - 1, true}, {kLogMaxSize, true}, {kLogMaxSize + 1, false}};
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "updater.log";
    const std::string old(static_cast<std::size_t>(c.size), 'o');
    WriteFileText(path, old);
    EXPECT_EQ(platform::File::FileSizeOrZero(path), c.size);
    UpdateLog log;
    log.SetFolder(dir.Path());
    log.Write("nuevo");
    const std::string content = ReadFileText(path);
    // Stamp, two spaces, the five letters of "nuevo" and CR LF: 19 + 2 + 5 + 2 = 28 bytes.
    const std::size_t entrySize = 19 + 2 + 5 + 2;
    if (c.kept) {
      EXPECT_EQ(content.size(), old.size() + entrySize) << c.size;
      EXPECT_EQ(content.compare(0, old.size(), old), 0) << c.size;
    } else {
      EXPECT_EQ(content.size(), entrySize) << c.size;
      EXPECT_TRUE(std::regex_match(content, std::regex(std::string(kStamp) + "  nuevo\r\n")));
    }
  }
}

TEST(UpdateLog, UnwritableLogLosesTheEntryQuietly) {
  TempDir dir;
  UpdateLog log;
  // Neither level exists, and the log must not create them: the entry is lost without an
  // exception.
  log.SetFolder(dir / "missing" / "folder");
  EXPECT_NO_THROW(log.Write("perdida"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  // A folder where the log file should be cannot be deleted or appended to.
  std::filesystem::create_directory(dir / "updater.log");
  log.SetFolder(dir.Path());
  EXPECT_NO_THROW(log.Write("perdida"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "updater.log"));
  EXPECT_EQ(platform::File::FileSizeOrZero(dir / "updater.log"), 0);
}

TEST(UpdateLog, FileHeldWithoutSharingLosesTheEntry) {
  if (!test::kWindows) {
    GTEST_SKIP() << "Linux cannot hold a file against other writers";
  }
  TempDir dir;
  const auto path = dir / "updater.log";
  UpdateLog log;
  log.SetFolder(dir.Path());
  log.Write("antes");
  {
    // The handle lives until the end of this block, so "perdida" meets a file opened with no
    // sharing. "despues" is written once the handle is closed and shows that the log recovers by
    // itself.
    platform::File held = platform::File::OpenRead(path, platform::FileShare::None);
    log.Write("perdida");
  }
  log.Write("despues");
  const auto entries = Entries(path);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].substr(21), "antes");
  EXPECT_EQ(entries[1].substr(21), "despues");
}

// Entries "t<thread> n<number>"; every one must be present exactly once across `files`.
void ExpectAllEntries(const std::vector<std::filesystem::path>& files, int threads, int each) {
  // A multiset keeps duplicates, so an entry written twice gives a count of 2 instead of
  // vanishing. The total size then rules out entries that nobody wrote.
  std::multiset<std::string> seen;
  for (const auto& f : files) {
    // A file may be absent when several folders are in play, since a folder that was never current
    // during a write receives nothing.
    if (!std::filesystem::exists(f)) {
      continue;
    }
    for (const auto& e : Entries(f)) {
      // Guards the substr below, which throws when the offset lies beyond the end of the string.
      ASSERT_GE(e.size(), 21U) << e;
      seen.insert(e.substr(21));
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * each));
  for (int t = 0; t < threads; ++t) {
    for (int n = 0; n < each; ++n) {
      EXPECT_EQ(seen.count("t" + std::to_string(t) + " n" + std::to_string(n)), 1U);
    }
  }
}

// Calls write from several threads at once, so the callable must tolerate that. The threads hold
// references to write and start, which stay valid because every thread is joined before the
// function returns.
void RunWriters(int threads, int each, const std::function<void(const std::string&)>& write) {
  std::vector<std::thread> pool;
  test::StartGate start(threads);  // all writers begin together, so their writes overlap
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, each, &write, &start] {
      start.ArriveAndWait();
      for (int n = 0; n < each; ++n) {
        write("t" + std::to_string(t) + " n" + std::to_string(n));
      }
    });
  }
  for (auto& th : pool) {
    th.join();
  }
}

TEST(UpdateLog, ConcurrentWritersOfTheProcessLoseNoEntry) {
  TempDir dir;
  SetLogFolder(dir.Path());
  constexpr int kThreads = 8;
  constexpr int kEach = 60;
  RunWriters(kThreads, kEach, [](const std::string& line) { WriteLog(line); });
  ExpectAllEntries({dir / "updater.log"}, kThreads, kEach);
}

TEST(UpdateLog, FolderCanBeReplacedWhileOthersWrite) {
  TempDir a;
  TempDir b;
  UpdateLog log;
  log.SetFolder(a.Path());
  std::atomic<bool> done{false};
  std::thread switcher([&] {
    // The log already points at a, so the first switch goes to b.
    bool toB = true;
    while (!done.load()) {
      log.SetFolder(toB ? b.Path() : a.Path());
      toB = !toB;
      std::this_thread::yield();
    }
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  RunWriters(kThreads, kEach, [&log](const std::string& line) { log.Write(line); });
  // Set after RunWriters has joined its threads, so the folder keeps changing during all 200
  // writes. The switcher is joined before the files are read.
  done = true;
  switcher.join();
  ExpectAllEntries({a / "updater.log", b / "updater.log"}, kThreads, kEach);
}

// Threads that each gather their lines in a group write them together: no other thread's line
// falls between two lines of one group, and a nested group changes nothing.
TEST(UpdateLog, AGroupsLinesStayTogetherBetweenOtherWriters) {
  TempDir dir;
  SetLogFolder(dir.Path());
  constexpr int kThreads = 6;
  constexpr int kGroups = 20;
  std::vector<std::thread> pool;
  test::StartGate start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([t, &start] {
      start.ArriveAndWait();
      for (int g = 0; g < kGroups; ++g) {
        // The group spans one pass of the loop and closes after the third line, at the end of the
        // scope.
        const LogGroup group;
        const std::string name = "t" + std::to_string(t) + " g" + std::to_string(g);
        WriteLog(name + " 1");
        {
          const LogGroup inner;
          WriteLog(name + " 2");
        }
        // Gives the other threads a chance to write while this group is still open.
        std::this_thread::yield();
        WriteLog(name + " 3");
      }
    });
  }
  for (auto& th : pool) th.join();

  std::vector<std::string> lines;
  const std::string text = ReadFileText(dir / "updater.log");
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    // For "t0 g0 1" at offset 0 the CR LF is found at 28, so the text is 28 - 0 - 21 = 7
    // characters long and the next entry starts at 30.
    lines.push_back(text.substr(at + 21, end - at - 21));
    at = end + 2;
  }
  // 6 threads, 20 groups and 3 lines make 360. The assertion also keeps the i + 1 and i + 2
  // accesses below within range.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kGroups * 3));
  for (std::size_t i = 0; i < lines.size(); i += 3) {
    // Dropping the last two characters turns "t3 g7 1" into "t3 g7". Groups may come in any order,
    // so the name is taken from the file, and the next two lines must carry it too.
    const std::string name = lines[i].substr(0, lines[i].size() - 2);
    EXPECT_EQ(lines[i], name + " 1");
    EXPECT_EQ(lines[i + 1], name + " 2");
    EXPECT_EQ(lines[i + 2], name + " 3");
  }
}

}  // namespace
}  // namespace morvane::startup
