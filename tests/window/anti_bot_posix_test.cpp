// The anti-bot monitor against the real Linux system: a running program whose name is longer
// than the kernel's short process name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_list.h"
#include "tests/support/test_support.h"
#include "window/anti_bot.h"

namespace morvane::window {
namespace {

namespace fs = std::filesystem;

std::string ListedName(const std::vector<platform::RunningProcess>& processes, std::uint32_t id) {
  for (const platform::RunningProcess& p : processes) {
    if (p.id == id) {
      return p.exeName;
    }
  }
  return "(not listed)";
}

// The kernel keeps 15 bytes of a program's name. A longer one is listed whole, both where the
// process's executable link can be read and where it cannot: the probe asks as a user that may
// not trace the process (root gives itself up for "nobody"; anyone else may not trace a program
// run from a file it cannot read, which the copy here is).
TEST(AntiBotPosix, AProgramNameLongerThanTheKernelKeepsIsListedWhole) {
  test::TempDir tmp;
  const std::string name = "a_rather_long_program_name";
  ASSERT_GT(name.size(), 15u);
  const fs::path copy = tmp / name;
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::replace);
  platform::Process program = platform::StartProcess(copy, {"60"}, tmp.Path());
  const std::uint32_t id = program.Id();

  const std::string here = ListedName(platform::ListRunningProcesses(), id);
  SystemAntiBotMonitor monitor(std::vector<DisallowedProgram>{{name + ".exe", "test program"}});
  const std::vector<Detection> found = monitor.Scan();

  const fs::path report = tmp / "report";
  platform::Process probe = platform::StartProcess(
      MORVANE_WINDOW_PROCESS_PROBE, {report.string(), std::to_string(id)}, tmp.Path());
  const bool probeEnded = probe.Wait(std::chrono::seconds(30));
  ::kill(static_cast<pid_t>(id), SIGKILL);
  EXPECT_TRUE(program.Wait(std::chrono::seconds(30)));
  ASSERT_TRUE(probeEnded);
  ASSERT_EQ(probe.ExitCode(), 0);

  EXPECT_EQ(here, name);
  EXPECT_EQ(found, (std::vector<Detection>{{name, "test program"}}));
  EXPECT_EQ(test::ReadFileText(report), "exe-link unreadable\nname " + name + "\n");
}

}  // namespace
}  // namespace morvane::window
