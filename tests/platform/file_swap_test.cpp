// The two file operations the executable swap adds to the platform layer.
#include "platform/file_swap.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(MoveFileNoReplace, MovesOntoAFreeName) {
  test::TempDir dir;
  test::WriteFileText(dir / "a", "content");
  MoveFileNoReplace(dir / "a", dir / "b");
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(test::ReadFileText(dir / "b"), "content");
}

TEST(MoveFileNoReplace, RefusesAnExistingNameAndMovesNothing) {
  test::TempDir dir;
  test::WriteFileText(dir / "a", "mine");
  test::WriteFileText(dir / "b", "theirs");
  // A plain POSIX rename would silently replace the target, so both contents are checked after the
  // refusal.
  EXPECT_THROW(MoveFileNoReplace(dir / "a", dir / "b"), IoError);
  EXPECT_EQ(test::ReadFileText(dir / "a"), "mine");
  EXPECT_EQ(test::ReadFileText(dir / "b"), "theirs");
  EXPECT_THROW(MoveFileNoReplace(dir / "missing", dir / "c"), IoError);
  EXPECT_FALSE(fs::exists(dir / "c"));
}

TEST(CopyExecutablePermissions, GivesTheNewFileTheOldOnesMode) {
  test::TempDir dir;
  test::WriteFileText(dir / "old", "x");
  test::WriteFileText(dir / "new", "y");
  // GTEST_SKIP returns from the test, so on Windows only the bare call is made, which must not
  // throw.
  if constexpr (test::kWindows) {
    CopyExecutablePermissions(dir / "old", dir / "new");  // nothing to carry over there
    GTEST_SKIP() << "Windows files carry no run permission";
  }
  // The modes are 0755 and 0500. The second lacks the owner's write permission, so a copy that
  // only added run permission to 0600 would give 0700 and fail.
  for (const fs::perms mode :
       {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
            fs::perms::others_read | fs::perms::others_exec,
        fs::perms::owner_read | fs::perms::owner_exec}) {
    fs::permissions(dir / "old", mode, fs::perm_options::replace);
    // Back to 0600 in each round, so the mode found below can only come from the copy and not from
    // the round before.
    fs::permissions(dir / "new", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    CopyExecutablePermissions(dir / "old", dir / "new");
    EXPECT_EQ(fs::status(dir / "new").permissions(), mode);
  }
  // The new file exists here, so the error comes from the missing source.
  EXPECT_THROW(CopyExecutablePermissions(dir / "missing", dir / "new"), IoError);
}

}  // namespace
}  // namespace morvane::platform
