/*
 * Exercises the step that puts a finished download in the place of the installed file, and sorts
 * its failures into three results: a returned "in use" message, a thrown antivirus block, or an
 * error passed on unchanged. The fixture lays out an installed "old" file and a downloaded "new"
 * one, then a test calls Replace() for the real move or ReplaceWith() for a move that fails on
 * demand. Results are read from the outcome, the two files, the log and the last blocked name.
 * That name and the log folder live outside the fixture, so SetUp sets them before the files are
 * written.
 */
#include "updater/replace.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/file.h"
#include "startup/update_log.h"
#include "tests/support/test_support.h"
#include "updater/av_block.h"

namespace morvane::updater {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// The path as messages and log lines show it. It has to name the same file as final_, because
// kInUse and the expected log lines spell it out again.
constexpr const char* kManifestPath = "data/textures.pak";
constexpr const char* kInUse =
    "data/textures.pak is in use. Close every open Morvane client and press RETRY.";

// A client folder with an installed file and its complete download beside it.
class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLastBlockedFile();
    startup::SetLogFolder(log_.Path());
    WriteFileText(final_, "old");
    WriteFileText(temp_, "new");
  }
  // A log that was never written reads as empty text. That lets a test compare with "" to show
  // that nothing was logged, and take the size before the first line exists.
  std::string Log() const {
    std::error_code ec;
    return std::filesystem::exists(log_ / "updater.log", ec) ? ReadFileText(log_ / "updater.log")
                                                             : std::string();
  }
  ReplaceOutcome Replace() { return ReplaceDownloadedFile(temp_, final_, kManifestPath); }
  ReplaceOutcome ReplaceWith(const MoveFunction& move) {
    return ReplaceDownloadedFile(temp_, final_, kManifestPath, move);
  }
  // The installed file and the download are both as they were.
  void ExpectUntouched() {
    EXPECT_EQ(ReadFileText(final_), "old");
    EXPECT_EQ(ReadFileText(temp_), "new");
  }

  TempDir log_;
  // Declared before final_ and temp_, whose initialisers use it; members are initialised in the
  // order of their declaration.
  TempDir client_;
  std::filesystem::path final_ = client_ / "data" / "textures.pak";
  std::filesystem::path temp_ = client_ / "data" / "textures.pak.mrvtmp";
};

TEST_F(ReplaceTest, MovesTheDownloadOverTheInstalledFile) {
  const ReplaceOutcome outcome = Replace();
  EXPECT_TRUE(outcome.replaced);
  EXPECT_EQ(outcome.inUseMessage, "");
  EXPECT_EQ(ReadFileText(final_), "new");
  EXPECT_FALSE(std::filesystem::exists(temp_));
  EXPECT_EQ(Log(), "");
}

TEST_F(ReplaceTest, PlacesANewFileWhereNoneWasInstalled) {
  std::filesystem::remove(final_);
  EXPECT_TRUE(Replace().replaced);
  EXPECT_EQ(ReadFileText(final_), "new");
}

TEST_F(ReplaceTest, AVanishedDownloadIsABlockOfTheFinalFile) {
  std::filesystem::remove(temp_);
  try {
    Replace();
    FAIL() << "no error";
  } catch (const AvBlockedException& e) {
    EXPECT_EQ(e.FilePath(), final_);
    // The move's own failure travels inside.
    try {
      // Throws the inner exception if there is one and returns quietly otherwise, so reaching the
      // next line means that the cause was lost.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no nested error";
    } catch (const platform::IoError& inner) {
      EXPECT_NE(inner.OsCode(), 0);
    }
  }
  EXPECT_EQ(ReadFileText(final_), "old");
  // Recording the name is the run's business, not the replacement's.
  EXPECT_EQ(LastBlockedFile(), "");
  EXPECT_EQ(Log(), "");
}

TEST_F(ReplaceTest, AFolderInTheWayMeansInUseAndKeepsTheDownload) {
  std::filesystem::remove(final_);
  // Writing a file below final_ turns that path into a folder with content, which a rename of a
  // file cannot replace.
  WriteFileText(final_ / "inside.txt", "x");
  const ReplaceOutcome outcome = Replace();
  EXPECT_FALSE(outcome.replaced);
  EXPECT_EQ(outcome.inUseMessage, kInUse);
  EXPECT_EQ(ReadFileText(temp_), "new");
  EXPECT_EQ(ReadFileText(final_ / "inside.txt"), "x");
  EXPECT_NE(Log().find("  no se pudo reemplazar data/textures.pak: IoError\r\n"), std::string::npos)
      << Log();
  EXPECT_EQ(LastBlockedFile(), "");
}

// Windows refuses to replace a file that a running client holds open without delete sharing;
// Linux renames over it. (Windows also refuses a read-only target, but Wine does not, so that
// case is not observable here.)
TEST_F(ReplaceTest, AFileHeldOpenByTheClientIsInUseOnWindows) {
  // The handle stays open until the test ends, so it is still held during Replace().
  platform::File held = platform::File::OpenRead(final_, platform::FileShare::Read);
  const ReplaceOutcome outcome = Replace();
  if (test::kWindows) {
    EXPECT_FALSE(outcome.replaced);
    EXPECT_EQ(outcome.inUseMessage, kInUse);
    ExpectUntouched();
    EXPECT_NE(Log().find("  no se pudo reemplazar data/textures.pak: IoError\r\n"),
              std::string::npos)
        << Log();
  } else {
    EXPECT_TRUE(outcome.replaced);
    EXPECT_EQ(ReadFileText(final_), "new");
  }
  EXPECT_EQ(LastBlockedFile(), "");
}

// What the move may fail with, and what the replacement makes of it.
TEST_F(ReplaceTest, ClassifiesEveryKindOfMoveFailure) {
  enum class Expect { Blocked, InUse, Propagates };
  struct Case {
    const char* name;
    std::function<void()> fail;
    Expect expect;
    const char* loggedType;  // for InUse
  };
  // An HRESULT of the form 0x8007xxxx carries the Windows error code in its low 16 bits:
  // 0x800700E2 holds 0xE2, which is 226, the bare code of the second row. The nested row hides its
  // code below a runtime_error, so looking at the outer exception alone would miss it.
  const Case cases[] = {
      {"virus found (HRESULT)", [] { throw platform::IoError("move", 0x800700E1); },
       Expect::Blocked, ""},
      {"virus removed (bare code)", [] { throw platform::IoError("move", 226); }, Expect::Blocked,
       ""},
      {"antivirus code nested",
       [] {
         try {
           throw platform::IoError("scan", 0x800700E2);
         } catch (...) {
           std::throw_with_nested(std::runtime_error("move"));
         }
       },
       Expect::Blocked, ""},
      {"access denied (HRESULT)", [] { throw platform::IoError("move", 0x80070005); },
       Expect::InUse, "IoError"},
      {"sharing violation", [] { throw platform::IoError("move", 32); }, Expect::InUse, "IoError"},
      {"file system error",
       [] {
         throw std::filesystem::filesystem_error(
             "rename", std::make_error_code(std::errc::permission_denied));
       },
       Expect::InUse, "SystemError"},
      {"not an input/output error", [] { throw std::logic_error("bug"); }, Expect::Propagates, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one log, so the search for a new line starts at this offset. Without it, the line
    // left by the "access denied" row would also satisfy the "sharing violation" row.
    const auto before = Log().size();
    const MoveFunction move = [&c](const std::filesystem::path&, const std::filesystem::path&) {
      c.fail();
    };
    switch (c.expect) {
      case Expect::Blocked:
        try {
          ReplaceWith(move);
          ADD_FAILURE() << "no error";
        } catch (const AvBlockedException& e) {
          EXPECT_EQ(e.FilePath(), final_);
          EXPECT_TRUE(IsAvBlock(e));
        }
        EXPECT_EQ(Log().size(), before);
        break;
      case Expect::InUse: {
        const ReplaceOutcome outcome = ReplaceWith(move);
        EXPECT_FALSE(outcome.replaced);
        EXPECT_EQ(outcome.inUseMessage, kInUse);
        EXPECT_NE(Log().find(std::string("  no se pudo reemplazar data/textures.pak: ") +
                                 c.loggedType + "\r\n",
                             before),
                  std::string::npos)
            << Log();
        break;
      }
      case Expect::Propagates:
        EXPECT_THROW(ReplaceWith(move), std::logic_error);
        EXPECT_EQ(Log().size(), before);
        break;
    }
    // The injected move throws before it touches a file, so both files must still be as SetUp left
    // them. This also lets the next row start without building them again.
    ExpectUntouched();
  }
}

TEST(InUseMessage, NamesTheManifestPath) {
  EXPECT_EQ(InUseMessage("Morvane.exe"),
            "Morvane.exe is in use. Close every open Morvane client and press RETRY.");
}

}  // namespace
}  // namespace morvane::updater
