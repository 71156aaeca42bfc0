// morvane-publish warns about, but still publishes, a path that a usual client folder on Windows
// can reach only in the long form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run_tool_posix.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::publish {
namespace {

TEST(PublishLongPaths, ALongPathIsPublishedWithAWarning) {
  const test::TempDir dir;
  const std::string folder = std::string(120, 'd') + "/" + std::string(60, 'e') + "/";
  const std::string longPath = folder + std::string(20, 'x') + ".pak";  // 206 characters
  std::filesystem::create_directories(dir / "client" / folder);
  test::WriteFileText(dir / "client" / longPath, "long");
  test::WriteFileText(dir / "client" / "Morvane.exe", "game");
  ASSERT_TRUE(
      test::RunTool(MORVANE_PUBLISH_EXE, {"keygen", (dir / "key").string()}, dir.Path()).code == 0);

  const test::Outcome outcome =
      test::RunTool(MORVANE_PUBLISH_EXE,
                    {"client", (dir / "client").string(), (dir / "out").string(),
                     (dir / "key/private.pem").string()},
                    dir.Path());
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "morvane-publish client: warning: " + longPath +
                             " is 206 characters long; below a client folder of usual depth its "
                             "download passes the 259 characters that Windows paths have "
                             "without the long form (at most 187 fit)\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / longPath));
  EXPECT_NE(test::ReadFileText(dir / "out" / "manifest.bin").find(longPath + "|4|"),
            std::string::npos);
}

}  // namespace
}  // namespace morvane::publish
