// What morvane-cli flow prints: one line per change of state or status text, the state's name, a
// tab and the text, from the first "Verifying security..." to the verdict.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "platform/process.h"
#include "tests/flow/flow_test_support.h"
#include "tests/support/run_tool_posix.h"

namespace morvane::flow {
namespace {

using test_support::FlowFixture;

using test::ShellQuoted;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST_F(FlowFixture, CliFlowPrintsEveryChangeOnItsOwnLine) {
  PublishRelease();
  const std::string command =
      ShellQuoted(MORVANE_CLI_EXE) + " flow --public-key " +
      ShellQuoted(publish::PublicKeyToBase64(test_support::TestKey().publicKeySpki)) +
      " --lang es " + ShellQuoted(launcherDir.string()) + " " +
      ShellQuoted((localAppData / "MorvaneOnline").string()) + " >" +
      ShellQuoted((tmp / "out").string()) + " 2>" + ShellQuoted((tmp / "err").string());
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (const std::string other = test_support::ListedProgramRunning();
      WEXITSTATUS(status) == 1 && !other.empty()) {
    GTEST_SKIP() << "a listed program runs on this machine: " << other;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::ReadFileText(tmp / "err");
  const std::vector<std::string> lines = Lines(test::ReadFileText(tmp / "out"));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Checking\tVerificando la seguridad...");
  EXPECT_EQ(lines[1], "Checking\tBuscando actualizaciones del launcher...");
  // The update run's own texts are English only.
  EXPECT_EQ(lines[2], "Checking\tChecking for updates...");
  EXPECT_EQ(lines.back(), "Ready\tListo para jugar \xC2\xB7 sistema verificado");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i], lines[i - 1]);
    EXPECT_EQ(lines[i].find('\t'), lines[i].rfind('\t')) << lines[i];
  }
}

// A text of several lines stays on one output line, its line breaks written as "\n". With no
// release and a listed program running, the flow ends after one pass with the integrity check's
// four-line message.
TEST_F(FlowFixture, CliFlowKeepsMultiLineTextsOnOneLine) {
  const std::filesystem::path copy = tmp / "gamebot";
  std::filesystem::copy_file(MORVANE_ANTIBOT_STAND_IN, copy);
  platform::Process standIn = platform::StartProcess(copy, {(tmp / "stop").string()}, tmp.Path());
  const std::string command =
      ShellQuoted(MORVANE_CLI_EXE) + " flow --public-key " +
      ShellQuoted(publish::PublicKeyToBase64(test_support::TestKey().publicKeySpki)) +
      " --lang en " + ShellQuoted(launcherDir.string()) + " " +
      ShellQuoted((localAppData / "MorvaneOnline").string()) + " >" +
      ShellQuoted((tmp / "out").string()) + " 2>/dev/null";
  const int status = std::system(command.c_str());
  test::WriteFileText(tmp / "stop", "");
  EXPECT_TRUE(standIn.Wait(std::chrono::seconds(20)));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::vector<std::string> lines = Lines(test::ReadFileText(tmp / "out"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "Blocked\tThe update did not finish, so the client is not verified yet.\\n"
            "If it keeps failing, TEMPORARILY disable your antivirus (or add the launcher\\n"
            "and its folder as an exception): some antivirus products cut large downloads.\\n"
            "Do NOT delete any folder and do NOT copy files by hand.");
}

}  // namespace
}  // namespace morvane::flow
