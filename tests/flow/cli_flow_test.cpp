// morvane-cli flow, the built executable, against the in-process update server: its exit code
// says whether the flow ended Ready.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "tests/flow/flow_test_support.h"

namespace morvane::flow {
namespace {

namespace fs = std::filesystem;
using test_support::FlowFixture;

// Runs the built morvane-cli as a child process and judges its flow command by the exit code, 0
// for Ready and 1 for Blocked, and after a Ready run also by the files left in the data folder.
// Each test publishes a release on the fixture's server first, then calls RunCli, which waits for
// the process to end.
class CliFlow : public FlowFixture {
 protected:
  int RunCli(const std::vector<std::string>& extra = {}, fs::path dataDir = {}) {
    if (dataDir.empty()) {
      dataDir = localAppData / "MorvaneOnline";
    }
    std::vector<std::string> args = {
        "flow", "--public-key", publish::PublicKeyToBase64(test_support::TestKey().publicKeySpki),
        "--lang", "en"};
    // Extra options go in before the two folders, which are positional and come last.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(platform::PathToUtf8(launcherDir));
    args.push_back(platform::PathToUtf8(dataDir));
    platform::Process cli =
        platform::StartProcess(test::HostPath(MORVANE_CLI_EXE), args, tmp.Path());
    EXPECT_TRUE(cli.Wait(std::chrono::seconds(120)));
    // With no exit code the result is -1, which matches neither 0 nor 1.
    return cli.ExitCode().value_or(-1);
  }
};

TEST_F(CliFlow, ExitsZeroWhenTheFlowEndsReady) {
  PublishRelease();
  const int code = RunCli();
  // Exit code 1 is excused only when a listed program really is running; otherwise the test goes
  // on and fails the check for 0.
  if (const std::string other = test_support::ListedProgramRunning(); code == 1 && !other.empty()) {
    GTEST_SKIP() << "a listed program runs on this machine: " << other;
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadFileText(localAppData / "MorvaneOnline" / "client" / "data.zip"),
            "packed game data");
}

TEST_F(CliFlow, ExitsOneWhenTheFlowEndsBlocked) {
  // A listed program runs: the flow ends Blocked after its first pass, with no countdown.
  PublishRelease();
  const fs::path stopFile = tmp / "stop";
  const fs::path copy = tmp / (test::kWindows ? "gamebot.exe" : "gamebot");
  fs::copy_file(test::HostPath(MORVANE_ANTIBOT_STAND_IN), copy);
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
  platform::Process standIn = platform::StartProcess(copy, {stopFile.string()}, tmp.Path());
  const int code = RunCli();
  test::WriteFileText(stopFile, "");
  EXPECT_TRUE(standIn.Wait(std::chrono::seconds(20)));
  EXPECT_EQ(code, 1);
}

TEST_F(CliFlow, TakesADataFolderOfAnyName) {
  PublishRelease();
  const int code = RunCli({}, tmp / "data");
  if (const std::string other = test_support::ListedProgramRunning(); code == 1 && !other.empty()) {
    GTEST_SKIP() << "a listed program runs on this machine: " << other;
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadFileText(tmp / "data" / "client" / "data.zip"), "packed game data");
  EXPECT_TRUE(fs::exists(tmp / "data" / "manifest.sig"));
}

}  // namespace
}  // namespace morvane::flow
