/*
 * Exercises File and the whole-file helpers against real files in a temporary folder made afresh
 * for each test. Most tests write through one handle, let its scope end so that it closes, and
 * then check the result through a second handle or a helper. Failures are expected as IoError with
 * the system's code, except where a function answers with a closed File or a size of zero. Sharing
 * between open handles is enforced only on Windows, so those checks are skipped or cannot fail
 * elsewhere.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace morvane::platform {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// Reads from the current position until Read returns 0, which marks the end. Only the n bytes
// reported are appended, so a short read does no harm: with full reads, the 11 bytes of "hello
// world" arrive as 3, 3, 3 and 2.
std::string ReadAll(File& file) {
  std::string out;
  std::uint8_t buffer[3];  // small on purpose: reads must continue where the last one ended
  for (std::size_t n; (n = file.Read(buffer)) != 0;) {
    out.append(reinterpret_cast<const char*>(buffer), n);
  }
  return out;
}

// Counts files and folders directly inside dir, without descending. A temporary file left beside
// its target shows up as one entry too many.
std::size_t EntriesIn(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
    ++n;
  }
  return n;
}

TEST(File, WritesAndReadsBackThroughNonAsciiPath) {
  TempDir dir;
  // The name is spelled as UTF-8 bytes and goes through PathFromUtf8, so it does not depend on the
  // source encoding or on the code page Windows uses for narrow paths.
  const auto path = dir / PathFromUtf8("\xC3\xB1-and\xC3\xBA \xE2\x80\x94 data.bin");
  {
    File out = File::CreateWrite(path, CreateMode::Truncate);
    out.Write(AsBytes("hello "));
    // The second write must continue after the first: 6 + 5 bytes give the 11 expected below.
    out.Write(AsBytes("world"));
    EXPECT_EQ(out.Size(), 11);
    out.Flush();
    out.Close();
    EXPECT_FALSE(out.IsOpen());
    out.Close();  // a second close is harmless
  }
  File in = File::OpenRead(path, FileShare::Read);
  EXPECT_EQ(in.Size(), 11);
  EXPECT_EQ(ReadAll(in), "hello world");
  std::uint8_t more[4];
  // Reading again at the end keeps returning 0 and is not an error.
  EXPECT_EQ(in.Read(more), 0U);
  EXPECT_EQ(File::FileSizeOrZero(path), 11);
}

TEST(File, CreateModesTruncateOrContinueAtTheEnd) {
  TempDir dir;
  const auto path = dir / "part.mrvtmp";
  // Longer than what is written next, so a missing truncation would show as "abc content".
  WriteFileText(path, "old content");
  {
    File f = File::CreateWrite(path, CreateMode::Truncate);
    EXPECT_EQ(f.Size(), 0);
    f.Write(AsBytes("abc"));
  }
  EXPECT_EQ(ReadFileText(path), "abc");
  {
    File f = File::CreateWrite(path, CreateMode::Append);
    EXPECT_EQ(f.Size(), 3);  // a resume starts where the partial file ends
    f.Write(AsBytes("def"));
  }
  EXPECT_EQ(ReadFileText(path), "abcdef");
}

// The assembly of a patched file: pieces land at their offsets in any order, what is already
// there is read back where it stands, a gap past the end reads as zeros, and the file is cut to
// its size at the end. Reopening keeps what an earlier run wrote.
TEST(File, UpdateModeWritesAndReadsAtOffsetsAndKeepsTheContent) {
  TempDir dir;
  const auto path = dir / "patch.mrvtmp";
  const auto read = [](File& f, std::int64_t at, std::size_t n) {
    // Filled with question marks and then cut to the count ReadAt returns, so a byte that was
    // counted but not stored would stand out in the comparison.
    std::string out(n, '?');
    out.resize(f.ReadAt(at, std::span(reinterpret_cast<std::uint8_t*>(out.data()), n)));
    return out;
  };
  {
    File f = File::CreateWrite(path, CreateMode::Update);  // missing: created
    EXPECT_EQ(f.Size(), 0);
    f.WriteAt(6, AsBytes("world"));
    f.WriteAt(0, AsBytes("hello "));
    // The first two pieces end at 11, so this one leaves bytes 11 to 13 unwritten and takes the
    // size to 14 + 4 = 18.
    f.WriteAt(14, AsBytes("tail"));
    EXPECT_EQ(f.Size(), 18);
    EXPECT_EQ(read(f, 0, 11), "hello world");
    EXPECT_EQ(read(f, 11, 3), std::string(3, '\0'));  // the hole
    EXPECT_EQ(read(f, 14, 100), "tail");              // short only at the end
    EXPECT_EQ(read(f, 18, 4), "");
  }
  {
    File f = File::CreateWrite(path, CreateMode::Update);
    EXPECT_EQ(f.Size(), 18);
    f.WriteAt(0, AsBytes("J"));
    // Cuts off the hole and the tail, leaving the 11 bytes of the text with its first letter
    // replaced.
    f.SetSize(11);
  }
  EXPECT_EQ(ReadFileText(path), "Jello world");
  {
    File f = File::CreateWrite(path, CreateMode::Update);
    f.SetSize(13);  // grows with zeros
  }
  // The length is given because a string built from the bare literal would stop at the first zero
  // byte, after 11 characters.
  EXPECT_EQ(ReadFileText(path), std::string("Jello world\0\0", 13));
}

TEST(File, ResumeOfAVanishedFileFailsInsteadOfStartingAnEmptyOne) {
  // Creating the file here would put the resumed bytes at offset 0 of a new file.
  TempDir dir;
  const auto path = dir / "gone.mrvtmp";
  EXPECT_THROW(File::CreateWrite(path, CreateMode::Append), IoError);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(File, AppendCreatesTheFileAndContinuesIt) {
  TempDir dir;
  const auto path = dir / "log.txt";
  struct Step {
    const char* piece;
    std::int64_t sizeAfter;
  };
  // Each round opens the file anew and closes it at the end of the loop body. The first has to
  // create it, the second has to find the 2 bytes already there and end at 4.
  for (const Step& step : {Step{"12", 2}, Step{"34", 4}}) {
    File f = File::OpenAppend(path);
    f.Write(AsBytes(step.piece));
    EXPECT_EQ(f.Size(), step.sizeAfter);
  }
  EXPECT_EQ(ReadFileText(path), "1234");
}

TEST(File, FailuresAreIoErrorsWithTheOsCodeAndThePath) {
  TempDir dir;
  const auto missing = dir / "missing.bin";
  // The folder row matters on POSIX, where a plain read-only open of a folder succeeds: OpenRead
  // has to turn it down itself.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"read missing file", [&] { File::OpenRead(missing, FileShare::Read); }},
      {"read a folder", [&] { File::OpenRead(dir.Path(), FileShare::ReadWriteDelete); }},
      {"append in a missing folder", [&] { File::OpenAppend(dir / "no" / "x.log"); }},
      {"create in a missing folder",
       [&] { File::CreateWrite(dir / "no" / "x.bin", CreateMode::Truncate); }},
      {"read all of a missing file", [&] { ReadAllBytes(missing); }},
  };
  for (const auto& [name, action] : cases) {
    try {
      action();
      // Records a failure without throwing, so the remaining cases still run. An exception of
      // another type is not caught here and fails the whole test.
      ADD_FAILURE() << name << ": no error";
    } catch (const IoError& e) {
      EXPECT_NE(e.OsCode(), 0) << name;
      // Looks for the temporary folder only, since that part is common to the paths of all the
      // cases, whatever file name follows.
      EXPECT_NE(std::string(e.what()).find(PathToUtf8(dir.Path())), std::string::npos)
          << name << ": " << e.what();
    }
  }
  try {
    File::OpenRead(missing, FileShare::Read);
  } catch (const IoError& e) {
    EXPECT_EQ(e.OsCode(), 2);  // ERROR_FILE_NOT_FOUND and ENOENT happen to agree
  }
}

// One look-up answers both "is a regular file there?" and "open it": anything else gives a
// closed File, never an error, while a regular file that cannot be opened still throws.
TEST(File, OpenRegularOpensOnlyARegularFile) {
  TempDir dir;
  WriteFileText(dir / "plain.bin", "content");
  std::filesystem::create_directories(dir / "folder");
  const bool linked = test::MakeFileLink(dir / "link.bin", dir / "plain.bin");
  struct Row {
    const char* name;
    std::filesystem::path path;
    LinkAtEnd link;
    bool opens;
  };
  // Below a missing folder and below a file are separate rows because POSIX reports them with
  // different codes, ENOENT and ENOTDIR. Both have to count as no file.
  std::vector<Row> rows = {
      {"a regular file", dir / "plain.bin", LinkAtEnd::Refuse, true},
      {"a regular file, links followed", dir / "plain.bin", LinkAtEnd::Follow, true},
      {"nothing", dir / "missing.bin", LinkAtEnd::Follow, false},
      {"below a missing folder", dir / "no" / "x.bin", LinkAtEnd::Refuse, false},
      {"below a file", dir / "plain.bin" / "x.bin", LinkAtEnd::Follow, false},
      {"a folder", dir / "folder", LinkAtEnd::Follow, false},
      {"a folder, links refused", dir / "folder", LinkAtEnd::Refuse, false},
  };
  if (linked) {  // Windows grants file links only in developer mode
    rows.push_back({"a link to a file, followed", dir / "link.bin", LinkAtEnd::Follow, true});
    rows.push_back({"a link to a file, refused", dir / "link.bin", LinkAtEnd::Refuse, false});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A marker value: if it is still there after the call, OpenRegular left the stamp alone.
    FileStamp stamp{-1, -1, -1};
    File file = File::OpenRegular(row.path, FileShare::Read, row.link, &stamp);
    ASSERT_EQ(file.IsOpen(), row.opens);
    if (row.opens) {
      EXPECT_EQ(stamp, file.Stamp()) << "the stamp as of the open";
      EXPECT_EQ(ReadAll(file), "content");
    } else {
      EXPECT_EQ(stamp, (FileStamp{-1, -1, -1})) << "no stamp without a file";
    }
  }
  if (test::kWindows) {
    // Has to stay open through the loop, as its handle is what makes the opens fail. The file
    // exists, so a closed File would wrongly tell the caller that nothing is there.
    const File alone = File::OpenRead(dir / "plain.bin", FileShare::None);
    for (const LinkAtEnd link : {LinkAtEnd::Follow, LinkAtEnd::Refuse}) {
      EXPECT_THROW(File::OpenRegular(dir / "plain.bin", FileShare::Read, link), IoError)
          << "held without sharing: there, but cannot be opened";
    }
  }
}

TEST(File, ClosedOrMovedFromFileRefusesWork) {
  TempDir dir;
  const auto path = dir / "a.bin";
  File a = File::CreateWrite(path, CreateMode::Truncate);
  File b = std::move(a);
  EXPECT_FALSE(a.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_TRUE(b.IsOpen());
  EXPECT_EQ(b.Path(), path);
  b.Write(AsBytes("x"));
  // The moved-from object must not reach the handle that b now owns, so writing, reading and
  // asking for the size all throw.
  EXPECT_THROW(a.Write(AsBytes("y")), IoError);
  std::uint8_t buf[1];
  EXPECT_THROW(a.Read(buf), IoError);
  EXPECT_THROW((void)a.Size(), IoError);

  // Assigning over an open File releases its handle: the file can then be held exclusively.
  b = File();
  File c = File::OpenRead(path, FileShare::Read);
  c = File();
  // Sharing nothing, this open succeeds on Windows only if b and c have both let go of their
  // handles.
  EXPECT_NO_THROW(File::OpenRead(path, FileShare::None));
}

TEST(File, FileSizeOrZero) {
  TempDir dir;
  WriteFileText(dir / "five", "12345");
  WriteFileText(dir / "empty", "");
  EXPECT_EQ(File::FileSizeOrZero(dir / "five"), 5);
  EXPECT_EQ(File::FileSizeOrZero(dir / "empty"), 0);
  EXPECT_EQ(File::FileSizeOrZero(dir / "missing"), 0);
  // A folder, a missing file and an empty path all give 0, the same as an empty file, so a caller
  // cannot tell them apart by this value.
  EXPECT_EQ(File::FileSizeOrZero(dir.Path()), 0);
  EXPECT_EQ(File::FileSizeOrZero(""), 0);
}

TEST(File, WholeFileHelpersReplaceAndLeaveNoTemporaryFile) {
  TempDir dir;
  const auto path = dir / "settings.txt";
  WriteFileText(path, "a much longer old value");
  WriteAllBytesReplace(path, AsBytes("new"));
  EXPECT_EQ(AsText(ReadAllBytes(path)), "new");
  // Empty content leaves an empty file in place and does not remove it: the entry count below is
  // still 1.
  WriteAllBytesReplace(path, {});
  EXPECT_TRUE(ReadAllBytes(path).empty());
  EXPECT_EQ(EntriesIn(dir.Path()), 1U);

  // The missing folder is not created on the way, and the failed call leaves nothing behind.
  EXPECT_THROW(WriteAllBytesReplace(dir / "no" / "x.txt", AsBytes("x")), IoError);
  EXPECT_EQ(EntriesIn(dir.Path()), 1U);
}

// What a second opener may do while the first handle is open. Only Windows enforces sharing.
TEST(File, SharingModesBindOtherOpeners) {
  if (!test::kWindows) {
    GTEST_SKIP() << "Linux has no mandatory file locks";
  }
  using Open = std::function<File(const std::filesystem::path&)>;
  const Open readShared = [](const auto& p) { return File::OpenRead(p, FileShare::Read); };
  const Open readAll = [](const auto& p) { return File::OpenRead(p, FileShare::ReadWriteDelete); };
  const Open readAlone = [](const auto& p) { return File::OpenRead(p, FileShare::None); };
  const Open append = [](const auto& p) { return File::OpenAppend(p); };
  const Open truncate = [](const auto& p) { return File::CreateWrite(p, CreateMode::Truncate); };
  const Open resume = [](const auto& p) { return File::CreateWrite(p, CreateMode::Append); };
  // Deleting is dressed up as an opener so that it fits the table. The error code is passed on in
  // an IoError for the check of code 32 below, and success returns a closed File, as there is
  // nothing to hold.
  const Open remove = [](const auto& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec) {
      throw IoError("remove failed", ec.value());
    }
    return File();
  };

  struct Case {
    const char* name;
    Open holder;
    Open second;
    bool allowed;
  };
  // Windows checks both directions: the holder must share what the second wants to do, and the
  // second must share what the holder is already doing. That is why a reader that shares only
  // reading is refused on a log open for appending, while one that shares everything gets in. Two
  // appenders exclude each other.
  const Case cases[] = {
      {"held for read sharing, read again", readShared, readShared, true},
      {"held for read sharing, read sharing all", readShared, readAll, true},
      {"held for read sharing, append", readShared, append, false},
      {"held for read sharing, truncate", readShared, truncate, false},
      {"held for read sharing, delete", readShared, remove, false},
      {"held alone, read", readAlone, readAll, false},
      {"held sharing all, append", readAll, append, true},
      {"held sharing all, delete", readAll, remove, true},
      {"written without sharing, read", truncate, readAll, false},
      {"resumed without sharing, read", resume, readAll, false},
      {"log being appended, read sharing all", append, readAll, true},
      {"log being appended, read sharing reads only", append, readShared, false},
      {"log being appended, append", append, append, false},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row, since some rows truncate or delete the file. Declared before
    // the handles, it is destroyed after them.
    TempDir dir;
    const auto path = dir / "held.bin";
    WriteFileText(path, "content");
    // Stays open until the end of the loop body, so the second opener always meets a live handle.
    File held = c.holder(path);
    try {
      File second = c.second(path);
      EXPECT_TRUE(c.allowed) << c.name << ": second open succeeded";
    } catch (const IoError& e) {
      EXPECT_FALSE(c.allowed) << c.name << ": " << e.what();
      EXPECT_EQ(e.OsCode(), 32) << c.name;  // ERROR_SHARING_VIOLATION
    }
  }
}

TEST(File, SizeOfAFileHeldWithoutSharingIsStillReadable) {
  TempDir dir;
  const auto path = dir / "held.bin";
  File held = File::CreateWrite(path, CreateMode::Truncate);
  held.Write(AsBytes("1234567"));
  // Asked by path while held is still open, with no Flush or Close in between: the size has to
  // include the 7 bytes just written, and the look-up must not need an open that the holder's
  // sharing would refuse.
  EXPECT_EQ(File::FileSizeOrZero(path), 7);
}

}  // namespace
}  // namespace morvane::platform
