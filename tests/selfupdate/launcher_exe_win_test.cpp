// A real self-update of the built MorvaneLauncher.exe under Windows (Wine in the test runs): a
// 2.1.2.0 launcher in a folder of its own is offered 2.1.3, replaces itself, and starts the new
// executable with "--self-updated". This test program plays the old launcher: it holds the
// single-instance lock while the new process starts and gives it up the way an exiting process
// does; the new launcher must wait for it and then run (exit code 0) instead of reporting
// another instance (exit code 1). The new launcher's first step then removes ".old".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/version_info.h"
#include "selfupdate/self_update.h"
#include "tests/selfupdate/self_update_test_support.h"
#include "tests/support/lock_holder.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::selfupdate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Written out here rather than taken from the code: other programs rely on this name.
constexpr std::string_view kMutexName = "Global\\Morvane_Launcher_Singleton";

TEST(LauncherExe, ReplacesItselfAndTheNewProcessTakesOverTheLock) {
  const fs::path built = test::HostPath(MORVANE_LAUNCHER_EXE);
  ASSERT_TRUE(fs::exists(built)) << built;
  const std::string launcherBytes = test::ReadFileText(built);

  test::TempDir dir;
  const fs::path exe = dir / "MorvaneLauncher.exe";
  fs::copy_file(built, exe);
  const auto stamped = platform::ReadFileVersionString(exe);
  ASSERT_EQ(stamped, "2.1.2.0");

  // The release offers the same program as 2.1.3: the decision rests on the manifest alone.
  publish::WriteLauncherRelease(built, "2.1.3", test_support::TestKey().privateKeyPkcs8,
                                dir / "www");
  test::TestServer server;
  for (const char* name : {"launcher.bin", "launcher.sig", "MorvaneLauncher.exe"}) {
    server.Serve(std::string("/launcher/") + name,
                 test::ReadFileText(dir / "www" / "launcher" / name));
  }

  // The old launcher as far as the lock goes.
  test::LockHolder oldInstance(kMutexName);
  ASSERT_TRUE(oldInstance.Held());

  Options options;
  options.executablePath = exe;
  options.currentVersion = startup::Version::Parse(*stamped);
  options.publicKey = test_support::TestKey().publicKeySpki;
  std::vector<std::string> log;
  options.log = [&log](std::string_view line) { log.emplace_back(line); };
  std::optional<platform::Process> started;
  std::vector<std::string> startedArgs;
  fs::path startedDir;
  options.startProcess = [&](const fs::path& program, const std::vector<std::string>& args,
                             const fs::path& workingDir) {
    startedArgs = args;
    startedDir = workingDir;
    started.emplace(platform::StartProcess(program, args, workingDir));
  };

  ASSERT_TRUE(TryUpdate({server.Url("/")}, {}, options));
  EXPECT_EQ(log.back(), "launcher: actualizado a 2.1.3, relanzando");
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(startedArgs, std::vector<std::string>{"--self-updated"});
  EXPECT_EQ(startedDir, dir.Path());
  EXPECT_TRUE(test::ReadFileText(exe) == launcherBytes);
  EXPECT_TRUE(fs::exists(fs::path(exe.native() + L".old")));

  // While the old launcher holds the lock, the new one waits rather than giving up.
  EXPECT_FALSE(started->Wait(1500ms)) << "exit code " << started->ExitCode().value_or(-1);
  oldInstance.End();
  ASSERT_TRUE(started->Wait(30s));
  EXPECT_EQ(started->ExitCode(), 0);

  // The new launcher's first self-update step.
  Options cleanup;
  cleanup.executablePath = exe;
  CleanupOld(cleanup);
  EXPECT_FALSE(fs::exists(fs::path(exe.native() + L".old")));
  EXPECT_TRUE(fs::exists(exe));
}

}  // namespace
}  // namespace morvane::selfupdate
