/*
 * Checks how the updater tells an antivirus block from other failures, and how it remembers and
 * words one. Bare result codes come first, then exceptions: Capture and ChainOfDepth build nested
 * errors, and IsAvBlockOf throws them again to hand them to IsAvBlock. IsBlockedNow is tried on
 * real files that are not blocked. The last part covers the slot for the blocked file's name,
 * which is shared by the whole process, threads included; NoteAvBlock fills it, and
 * AvBlockedMessage turns the name into the text for the user. Tests of the slot must therefore
 * empty it around each run.
 */
#include "updater/av_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "tests/support/test_support.h"

namespace morvane::updater {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// The exception that `thrower` raises, as the caller of an update step would catch it.
template <typename F>
std::exception_ptr Capture(F thrower) {
  // catch (...) also takes exceptions outside std::exception. A thrower that returns normally
  // gives nullptr, which must not reach IsAvBlockOf: rethrowing a null exception_ptr is undefined.
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// IsAvBlock takes a std::exception, so the stored error is thrown again to get one. The outermost
// error must derive from it, while nested ones may be of another type, such as the int 42 below.
bool IsAvBlockOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return IsAvBlock(e);
  }
}

TEST(AvBlockedException, NamesThePathAndIsAnIoError) {
  const auto path = test::HostPath("/games/Morvane/client/data/textures.pak");
  const AvBlockedException e(path);
  EXPECT_EQ(e.what(), "Blocked by antivirus: " + platform::PathToUtf8(path));
  EXPECT_EQ(e.FilePath(), path);
  EXPECT_EQ(platform::ErrorTypeName(e), "AvBlockedException");
  EXPECT_NE(dynamic_cast<const platform::IoError*>(&e), nullptr);
  // Throwing may copy an exception, so the path has to survive a copy.
  const AvBlockedException copy = e;
  EXPECT_EQ(copy.FilePath(), path);
}

TEST(IsAvResultCode, ReadsTheWin32CodeBareOrAsFacility7) {
  struct Case {
    // 64 bits hold both forms of one HRESULT: 0x800700E1 is 2147942625 unsigned and, less 2^32,
    // -2147024671 as a signed int.
    std::int64_t code;
    bool blocked;
  };
  // A code counts if it is 225 or 226 alone, or has that low word with facility 7. 0x800700E1
  // splits into the failure bit, facility 7 and 0xE1 = 225. -225 is 0xFFFFFF1F in 32 bits, whose
  // low word is 0xFF1F, so it does not count.
  const Case cases[] = {
      {0x800700E1, true},   // HRESULT_FROM_WIN32(ERROR_VIRUS_INFECTED), unsigned
      {0x800700E2, true},   // ... ERROR_VIRUS_DELETED
      {-2147024671, true},  // 0x800700E1 sign-extended, as an HRESULT int arrives
      {-2147024670, true},  // 0x800700E2 sign-extended
      {225, true},          // bare Win32 codes
      {226, true},
      {0x000700E1, true},   // facility 7 without the failure bit
      {0x80070005, false},  // E_ACCESSDENIED
      {5, false},           // bare ERROR_ACCESS_DENIED
      {0, false},
      {224, false},
      {227, false},
      {0x800800E1, false},     // low word 225, but facility 8
      {0x000100E2, false},     // low word 226, facility 1, not bare
      {0x1800700E1LL, false},  // wider than 32 bits: not a result code
      {-225, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAvResultCode(c.code), c.blocked) << std::hex << c.code;
  }
}

TEST(IsAvBlock, ChecksTheErrorAndEveryNestedError) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool blocked;
  };
  // throw_with_nested stores the exception being handled inside the new one, so it has to be
  // called within the catch block.
  const auto nested = [](auto inner, auto outer) {
    return Capture([&] {
      try {
        throw inner;
      } catch (...) {
        std::throw_with_nested(outer);
      }
    });
  };
  const auto twice = [](auto innermost, auto middle, auto outer) {
    return Capture([&] {
      try {
        try {
          throw innermost;
        } catch (...) {
          std::throw_with_nested(middle);
        }
      } catch (...) {
        std::throw_with_nested(outer);
      }
    });
  };
  // The code decides, not the class: a NetworkError with 226 counts, an IoError with 23 does not.
  // 225 in system_category is an operating system code, but in generic_category it is an errno
  // value and means something else.
  const Case cases[] = {
      {"plain io error", Capture([] { throw platform::IoError("read failed", 23); }), false},
      {"own code 0x800700E1", Capture([] { throw platform::IoError("x", 0x800700E1); }), true},
      {"own code bare 226", Capture([] { throw platform::NetworkError("x", 226); }), true},
      {"AvBlockedException", Capture([] { throw AvBlockedException("a.pak"); }), true},
      {"0x800700E1 inside another error",
       nested(platform::IoError("write", 0x800700E1), std::runtime_error("download failed")), true},
      {"0x800700E2 inside another error",
       nested(platform::IoError("open", 0x800700E2), platform::Error("step")), true},
      {"bare 225 two levels down",
       twice(platform::IoError("read", 225), platform::NetworkError("body"),
             std::runtime_error("run")),
       true},
      {"AvBlockedException inside", nested(AvBlockedException("b.dll"), platform::Error("run")),
       true},
      {"access denied inside",
       nested(platform::IoError("move", 0x80070005), platform::Error("run")), false},
      {"bare access denied inside", nested(platform::IoError("move", 5), platform::Error("run")),
       false},
      {"inner error not a std::exception", nested(42, platform::Error("run")), false},
      {"system_error, system category",
       Capture([] { throw std::system_error(225, std::system_category(), "read"); }), true},
      {"system_error, generic category",
       Capture([] { throw std::system_error(225, std::generic_category(), "read"); }), false},
      {"standard error", Capture([] { throw std::logic_error("bug"); }), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAvBlockOf(c.error), c.blocked) << c.name;
  }
}

// An antivirus code under `depth` plain errors.
std::exception_ptr ChainOfDepth(int depth) {
  std::exception_ptr error = Capture([] { throw platform::IoError("innermost", 0x800700E1); });
  for (int i = 0; i < depth; ++i) {
    // Each round wraps the chain so far in one more error: depth 20 gives 21 errors with the code
    // in the innermost. The old chain stays alive because the new error holds it.
    error = Capture([&] {
      try {
        std::rethrow_exception(error);
      } catch (...) {
        std::throw_with_nested(platform::Error("level"));
      }
    });
  }
  return error;
}

TEST(IsAvBlock, WalksLongChainsAndSurvivesAbsurdOnes) {
  EXPECT_TRUE(IsAvBlockOf(ChainOfDepth(20)));
  // Far deeper than any real report: the answer does not matter, returning does.
  (void)IsAvBlockOf(ChainOfDepth(20000));
}

TEST(IsBlockedNow, ReadableMissingAndEmptyFilesAreNotBlocked) {
  TempDir dir;
  WriteFileText(dir / "full.dll", "MZ");
  WriteFileText(dir / "empty.dat", "");
  std::filesystem::create_directories(dir / "folder");
  EXPECT_FALSE(IsBlockedNow(dir / "full.dll"));
  EXPECT_FALSE(IsBlockedNow(dir / "empty.dat"));
  EXPECT_FALSE(IsBlockedNow(dir / "missing.dll"));
  EXPECT_FALSE(IsBlockedNow(dir / "folder"));
}

TEST(IsBlockedNow, AFileLockedByAnotherOpenerIsNotBlocked) {
  // A sharing violation (Windows) is no antivirus code. On Linux the open succeeds anyway.
  TempDir dir;
  WriteFileText(dir / "Morvane.exe", "MZ");
  platform::File held =
      platform::File::CreateWrite(dir / "Morvane.exe", platform::CreateMode::Append);
  EXPECT_FALSE(IsBlockedNow(dir / "Morvane.exe"));
}

// Every test of the blocked-file slot starts from an empty slot and a log of its own.
class BlockedSlotTest : public ::testing::Test {
 protected:
  // The slot outlives a test and keeps its first name, so a leftover would shut out the notes of
  // the next one.
  void SetUp() override {
    ClearLastBlockedFile();
    startup::SetLogFolder(dir_.Path());
  }
  void TearDown() override { ClearLastBlockedFile(); }
  std::string Log() const { return ReadFileText(dir_ / "updater.log"); }

  TempDir dir_;
};

TEST_F(BlockedSlotTest, FirstNoteWinsAndEveryNoteIsLogged) {
  EXPECT_EQ(LastBlockedFile(), "");
  NoteAvBlock("textures.pak", "AvBlockedException");
  NoteAvBlock("Morvane.exe", "launch failed");
  EXPECT_EQ(LastBlockedFile(), "textures.pak");
  EXPECT_EQ(AvBlockedMessage(LastBlockedFile()),
            "Windows Defender (or your antivirus) blocked textures.pak.");
  const std::string log = Log();
  EXPECT_NE(log.find("  ANTIVIRUS bloqueo textures.pak: AvBlockedException\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("  ANTIVIRUS bloqueo Morvane.exe: launch failed\r\n"), std::string::npos)
      << log;
}

TEST_F(BlockedSlotTest, EmptyingTheSlotLetsTheNextNoteIn) {
  NoteAvBlock("a.dll", "missing after update");
  ClearLastBlockedFile();
  EXPECT_EQ(LastBlockedFile(), "");
  NoteAvBlock("b.dll", "missing after update");
  EXPECT_EQ(LastBlockedFile(), "b.dll");
}

TEST_F(BlockedSlotTest, AnEmptyNameLeavesTheSlotEmpty) {
  // An empty name must not count as the first note, or c.dll would be shut out.
  NoteAvBlock("", "launch failed");
  EXPECT_EQ(LastBlockedFile(), "");
  NoteAvBlock("c.dll", "launch failed");
  EXPECT_EQ(LastBlockedFile(), "c.dll");
}

TEST_F(BlockedSlotTest, ConcurrentNotesKeepExactlyOneOfTheFirstNames) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    ClearLastBlockedFile();
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value because the loop goes on changing it; ready can be a reference
      // because the threads are joined within its scope.
      threads.emplace_back([&ready, i] {
        ready.fetch_add(1);
        // Holds each thread until all eight are running, so that their first notes really compete.
        while (ready.load() < kThreads) {
          std::this_thread::yield();
        }
        NoteAvBlock("file" + std::to_string(i) + ".pak", "race");
        // Later notes of the same thread never replace the winner either.
        NoteAvBlock("late" + std::to_string(i) + ".pak", "race");
      });
    }
    for (auto& t : threads) {
      t.join();
    }
    const std::string winner = LastBlockedFile();
    // A late note follows its own thread's first one, so by then the slot is taken and only a
    // "file" name can win. rfind from 0 matches only at the start of the text.
    ASSERT_EQ(winner.rfind("file", 0), 0U) << winner;
  }
}

TEST(AvBlockedMessage, NamesTheFileOrAGameFile) {
  EXPECT_EQ(AvBlockedMessage("Morvane_DX.exe"),
            "Windows Defender (or your antivirus) blocked Morvane_DX.exe.");
  // An empty slot leads to this wording too, since LastBlockedFile then returns an empty string.
  EXPECT_EQ(AvBlockedMessage(""), "Windows Defender (or your antivirus) blocked a game file.");
  EXPECT_EQ(AvBlockedMessage("?"), "Windows Defender (or your antivirus) blocked ?.");
}

}  // namespace
}  // namespace morvane::updater
