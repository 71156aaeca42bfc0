#include "launch/game_process_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "launch/launch_token.h"
#include "platform/process.h"
#include "tests/launch/fake_client_win.h"

namespace morvane::launch {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

class GameProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder with a space and a non-ASCII letter, as under a user name like "Ana María".
    clientDir = tmp /
                "Ana Mar\xC3\xAD"
                "a" /
                "client";
    exe = clientDir / "Morvane.exe";
    InstallFakeClient(exe);
    token = NewLaunchToken();
  }
  void TearDown() override { SetEnv(kSessionVariable, ""); }

  test::TempDir tmp;
  fs::path clientDir;
  fs::path exe;
  std::string token;
};

TEST_F(GameProcessTest, GameGetsItsFolderTheTokenNoArgumentsAndAJob) {
  const fs::path reportPath = tmp / "report.txt";
  FakeClientSetup setup(reportPath, 30000);
  OwnedHandle job = CreateGameJob();
  ASSERT_TRUE(job.Valid());
  OwnedHandle game = StartGameProcess(exe, clientDir, job.Get(), token);
  ASSERT_TRUE(game.Valid());
  const Report report = WaitForReport(reportPath);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(One(report, "token"), token);
  // The token went to the game alone: what this process starts next inherits none.
  EXPECT_EQ(GetEnv(kSessionVariable), "");
  // The rest of this process's environment reached the game (its report path came that way).
  EXPECT_TRUE(fs::exists(reportPath));
  EXPECT_EQ(One(report, "token_ok"), "1");
  EXPECT_EQ(One(report, "args"), "0");
  EXPECT_TRUE(fs::equivalent(platform::PathFromUtf8(One(report, "cwd")), clientDir));
  EXPECT_TRUE(fs::equivalent(platform::PathFromUtf8(One(report, "exe")), exe));
  EXPECT_EQ(One(report, "in_job"), "1");
  EXPECT_EQ(std::to_string(GetProcessId(game.Get())), One(report, "pid"));

  // The kept handle waits, queries its id and terminates, and can do nothing more.
  EXPECT_EQ(WaitForSingleObject(game.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  char byte = 0;
  SIZE_T got = 0;
  EXPECT_FALSE(ReadProcessMemory(game.Get(), reinterpret_cast<void*>(0x10000), &byte, 1, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE wider = nullptr;
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), game.Get(), GetCurrentProcess(), &wider,
                               PROCESS_VM_READ, FALSE, 0));

  // Closing the job ends the game.
  job.Reset();
  EXPECT_EQ(WaitForSingleObject(game.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
}

// The test after creation decides: a game not under the hardening is ended while still
// suspended and started a second time without it; one under it is started once.
TEST_F(GameProcessTest, HardeningTestDecidesOnTheSecondAttempt) {
  for (const bool proper : {false, true}) {
    SCOPED_TRACE(proper ? "started properly" : "not under the hardening");
    const fs::path reportPath = tmp / (proper ? "proper.txt" : "improper.txt");
    FakeClientSetup setup(reportPath, 30000);
    std::atomic<int> tested{0};
    CreationHardening hardening;
    hardening.startedProperly = [&](HANDLE process) {
      ++tested;
      // Still suspended: it has written nothing yet.
      EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
      return proper;
    };
    OwnedHandle job = CreateGameJob();
    OwnedHandle game = StartGameProcess(exe, clientDir, job.Get(), token, hardening);
    ASSERT_TRUE(game.Valid());
    EXPECT_EQ(tested, 1);
    const Report report = WaitForReport(reportPath);
    EXPECT_EQ(One(report, "in_job"), "1");
    EXPECT_EQ(One(report, "pid"), std::to_string(GetProcessId(game.Get())));
    TerminateProcess(game.Get(), 0);
  }
}

// Whatever "MRV_SESSION" the launcher itself was started with, the game sees only its own token,
// and the launcher's environment keeps what it had.
TEST_F(GameProcessTest, AnInheritedSessionVariableIsReplacedForTheGameOnly) {
  SetEnv("mrv_session", "stale");
  const fs::path reportPath = tmp / "stale.txt";
  FakeClientSetup setup(reportPath, 30000);
  OwnedHandle game = StartGameProcess(exe, clientDir, nullptr, token);
  ASSERT_TRUE(game.Valid());
  EXPECT_EQ(One(WaitForReport(reportPath), "token"), token);
  EXPECT_EQ(GetEnv(kSessionVariable), "stale");
  TerminateProcess(game.Get(), 0);
}

TEST_F(GameProcessTest, MissingExecutableGivesNoProcess) {
  OwnedHandle job = CreateGameJob();
  EXPECT_FALSE(StartGameProcess(clientDir / "Morvane_DX.exe", clientDir, job.Get(), token).Valid());
  EXPECT_FALSE(StartGameProcess(clientDir / "Morvane_DX.exe", clientDir, nullptr, token).Valid());
}

TEST_F(GameProcessTest, GameWithoutAJobStillStarts) {
  const fs::path reportPath = tmp / "nojob.txt";
  FakeClientSetup setup(reportPath, 30000);
  OwnedHandle game = StartGameProcess(exe, clientDir, nullptr, token);
  ASSERT_TRUE(game.Valid());
  EXPECT_EQ(One(WaitForReport(reportPath), "token"), token);
  EXPECT_TRUE(TerminateProcess(game.Get(), 0));
}

// The launcher process killed from outside (a task manager): the game goes with it.
TEST_F(GameProcessTest, GameEndsWhenItsLauncherIsKilled) {
  const fs::path reportPath = tmp / "killed.txt";
  FakeClientSetup setup(reportPath, 60000);
  platform::Process helper = platform::StartProcess(
      test::HostPath(MORVANE_JOB_HELPER),
      {platform::PathToUtf8(exe), platform::PathToUtf8(clientDir)}, tmp.Path());
  const Report report = WaitForReport(reportPath);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(One(report, "in_job"), "1");
  EXPECT_EQ(One(report, "token_ok"), "1");
  EXPECT_NE(One(report, "token"), token);  // the helper's own launch set a new one
  const DWORD game = static_cast<DWORD>(std::stoul(One(report, "pid")));
  ASSERT_FALSE(ProcessEnds(game, std::chrono::milliseconds(200)));

  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, helper.Id());
  ASSERT_NE(h, nullptr);
  TerminateProcess(h, 9);
  CloseHandle(h);
  EXPECT_TRUE(helper.Wait(std::chrono::seconds(10)));
  const bool ended = ProcessEnds(game, std::chrono::seconds(10));
  EXPECT_TRUE(ended);
  if (!ended) {
    EndProcess(game);
  }
}

}  // namespace
}  // namespace morvane::launch
