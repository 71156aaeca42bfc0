// Every file operation of the platform layer on a path longer than Windows' plain-name limit
// (MAX_PATH, 260): the client folder may hold such paths, and each step of a check or an update
// must reach them as it reaches short ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/file_swap.h"
#include "platform/file_system.h"
#include "platform/folder_link.h"
#include "platform/folder_walk.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;

// Five folders of 60 characters: with the temporary folder in front, the file's full path is
// well past 260 characters on every machine.
struct LongTree {
  // Declared first because folder is built from it; it is also destroyed last.
  test::TempDir dir;
  // Kept with "/" separators and without the temporary folder, the form in which WalkFolder
  // reports entries.
  std::string relativeFolder;
  fs::path folder;

  // The names run from 60 times "a" to 60 times "e". Five of them with four separators make 304
  // characters, over the limit even before the temporary folder is added.
  LongTree() {
    for (char c = 'a'; c < 'f'; ++c) {
      relativeFolder += (relativeFolder.empty() ? "" : "/") + std::string(60, c);
    }
    folder = dir / PathFromUtf8(relativeFolder);
    CreateFolders(folder);
  }
  fs::path operator/(const char* name) const { return folder / name; }
};

// Truncates, so a second call replaces the content. The file is closed before returning, so the
// operation under test finds no handle left open by this helper.
void Write(const fs::path& path, std::string_view text) {
  File file = File::CreateWrite(path, CreateMode::Truncate);
  file.Write(AsBytes(text));
  file.Close();
}

std::string Read(const fs::path& path) {
  const Bytes bytes = ReadAllBytes(path);
  return {bytes.begin(), bytes.end()};
}

// A missing entry is a normal result with ec left clear, so an error here means the path could not
// be examined at all.
EntryKind Kind(const fs::path& path) {
  std::error_code ec;
  const EntryKind kind = KindOf(path, LinkAtEnd::Refuse, ec);
  EXPECT_FALSE(ec) << ec.message();
  return kind;
}

TEST(LongPaths, EveryFileOperationReachesThem) {
  struct Case {
    const char* what;
    std::function<void(const LongTree&)> run;
  };
  // The cases can reuse names such as "f.bin" because the loop below gives each of them a fresh
  // tree.
  const std::vector<Case> cases = {
      {"create folders, write and read",
       [](const LongTree& t) {
         // Guards the premise of the test: on a shorter path the other checks would pass without
         // proving anything.
         ASSERT_GT(PathToUtf8(t / "f.bin").size(), 300U);
         Write(t / "f.bin", "content");
         EXPECT_EQ(Read(t / "f.bin"), "content");
         EXPECT_EQ(File::FileSizeOrZero(t / "f.bin"), 7);
       }},
      {"append",
       [](const LongTree& t) {
         // The content grows by "cd" through OpenAppend and by "e" through CreateWrite in Append
         // mode. "abcde" shows that both ways of opening keep what was there.
         Write(t / "f.bin", "ab");
         File file = File::OpenAppend(t / "f.bin");
         file.Write(AsBytes(std::string_view("cd")));
         file.Close();
         File again = File::CreateWrite(t / "f.bin", CreateMode::Append);
         again.Write(AsBytes(std::string_view("e")));
         again.Close();
         EXPECT_EQ(Read(t / "f.bin"), "abcde");
       }},
      {"open a regular file with its stamp",
       [](const LongTree& t) {
         Write(t / "f.bin", "12345");
         FileStamp stamp;
         File file = File::OpenRegular(t / "f.bin", FileShare::Read, LinkAtEnd::Refuse, &stamp);
         EXPECT_TRUE(file.IsOpen());
         EXPECT_EQ(stamp.size, 5);
         EXPECT_FALSE(
             File::OpenRegular(t / "missing", FileShare::Read, LinkAtEnd::Follow).IsOpen());
         // A folder, like a missing name, yields a File that is not open instead of an exception;
         // OpenRead, in contrast, throws for a missing file.
         EXPECT_FALSE(File::OpenRegular(t.folder, FileShare::Read, LinkAtEnd::Follow).IsOpen());
       }},
      {"what stands there",
       [](const LongTree& t) {
         Write(t / "f.bin", "x");
         EXPECT_EQ(Kind(t / "f.bin"), EntryKind::File);
         EXPECT_EQ(Kind(t.folder), EntryKind::Folder);
         EXPECT_EQ(Kind(t / "missing"), EntryKind::Missing);
         // A missing parent counts as Missing too, not as an error.
         EXPECT_EQ(Kind(t / "missing" / "below"), EntryKind::Missing);
         EXPECT_FALSE(IsLink(t / "f.bin"));
         EXPECT_FALSE(IsFolderLink(t.folder));
         std::error_code ec;
         EXPECT_EQ(HardLinkCount(t / "f.bin", ec), 1U);
         EXPECT_FALSE(ec) << ec.message();
       }},
      {"replace the content in one step",
       [](const LongTree& t) {
         Write(t / "f.bin", "old");
         WriteAllBytesReplace(t / "f.bin", AsBytes(std::string_view("new")));
         EXPECT_EQ(Read(t / "f.bin"), "new");
       }},
      {"move and copy",
       [](const LongTree& t) {
         Write(t / "a", "a");
         Write(t / "b", "b");
         // The target "b" exists here and is replaced, while the move to "c" below goes to a free
         // name.
         MoveFileReplacing(t / "a", t / "b");
         EXPECT_EQ(Kind(t / "a"), EntryKind::Missing);
         EXPECT_EQ(Read(t / "b"), "a");
         MoveFileNoReplace(t / "b", t / "c");
         EXPECT_EQ(Read(t / "c"), "a");
         Write(t / "d", "d");
         CopyFileReplacing(t / "d", t / "c");
         EXPECT_EQ(Read(t / "c"), "d");
         std::error_code ec;
         // The "." spells the same file differently. Windows does not resolve such parts in a path
         // with the long-path prefix, so they have to be dealt with before the prefix is added.
         EXPECT_TRUE(SameFile(t / "c", t.folder / "." / "c", ec));
         // After the copy both files contain "d", so this tells identity apart from equal content.
         EXPECT_FALSE(SameFile(t / "c", t / "d", ec));
       }},
      {"list and walk",
       [](const LongTree& t) {
         Write(t / "f.bin", "x");
         std::vector<fs::path> entries;
         EXPECT_FALSE(ListFolder(t.folder, entries));
         ASSERT_EQ(entries.size(), 1U);
         EXPECT_EQ(entries[0], t / "f.bin");
         std::vector<std::string> met;
         // Starts at the temporary folder, so the walk meets the five nested folders and then the
         // file: six entries, with the file last because a folder is met before what it holds.
         EXPECT_FALSE(WalkFolder(t.dir.Path(), LinkRule::MeetLinks, [&](const FolderEntry& e) {
           met.push_back(std::string(e.relative) + (e.folder ? "/" : ""));
           return WalkStep::Continue;
         }));
         ASSERT_FALSE(met.empty());
         EXPECT_EQ(met.back(), t.relativeFolder + "/f.bin");
         EXPECT_EQ(met.size(), 6U);
       }},
      {"remove a file and the folders",
       [](const LongTree& t) {
         Write(t / "f.bin", "x");
         std::error_code ec;
         EXPECT_TRUE(RemoveEntry(t / "f.bin", ec)) << ec.message();
         // Removing what is already gone returns false with ec clear, so false alone does not mean
         // failure.
         EXPECT_FALSE(RemoveEntry(t / "f.bin", ec));
         EXPECT_FALSE(ec) << ec.message();
         // The folder is empty by now, and just the deepest one is removed; its four parents are
         // left to the temporary folder's cleanup.
         EXPECT_TRUE(RemoveEntry(t.folder, ec)) << ec.message();
         EXPECT_EQ(Kind(t.folder), EntryKind::Missing);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built and removed once per case, so leftovers cannot affect the entry counts of the walk.
    const LongTree tree;
    c.run(tree);
  }
}

// The player knows the path by its plain name: a failure names it so.
TEST(LongPaths, FailuresNameThePlainPath) {
  const LongTree tree;
  const fs::path missing = tree / "missing.bin";
  try {
    File::OpenRead(missing, FileShare::Read);
    FAIL() << "opened a missing file";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find(PathToUtf8(missing)), std::string::npos) << e.what();
    // This prefix is how Windows is told to accept a long path. It belongs to the system call and
    // must not show up in a message.
    EXPECT_EQ(std::string(e.what()).find("\\\\?\\"), std::string::npos) << e.what();
  }
  std::vector<fs::path> entries;
  // ListFolder reports a missing folder through its returned error instead of throwing.
  EXPECT_TRUE(ListFolder(tree / "missing", entries));
}

}  // namespace
}  // namespace morvane::platform
