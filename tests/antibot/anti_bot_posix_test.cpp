// The anti-bot monitor's two questions against the real Linux system: a tracer attached to this
// very process, and a running program whose name is longer than the kernel's short process name.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "antibot/anti_bot.h"
#include "platform/debugger.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "tests/support/test_support.h"

namespace morvane::antibot {
namespace {

namespace fs = std::filesystem;

// A child process attaches to this one with ptrace, as a debugger does, and keeps it running
// (any stop for a signal on its way in is passed on at once) until it is told to go; its exit
// detaches it.
TEST(AntiBotPosix, ATracerAttachedToThisProcessIsADebugger) {
  ASSERT_FALSE(platform::DebuggerAttached());
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t self = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: the test program has other threads.
    ::close(toChild[1]);
    ::close(toParent[0]);
    char go = 0;
    if (::read(toChild[0], &go, 1) != 1) {
      ::_exit(2);
    }
    const bool seized = ::ptrace(PTRACE_SEIZE, self, nullptr, nullptr) == 0;
    const char answer = seized ? 'y' : 'n';
    if (::write(toParent[1], &answer, 1) != 1 || !seized) {
      ::_exit(3);
    }
    for (;;) {
      pollfd told{toChild[0], POLLIN, 0};
      if (::poll(&told, 1, 5) != 0) {
        ::_exit(0);
      }
      int status = 0;
      if (::waitpid(self, &status, WNOHANG | __WALL) > 0 && WIFSTOPPED(status)) {
        ::ptrace(PTRACE_CONT, self, nullptr,
                 reinterpret_cast<void*>(static_cast<std::intptr_t>(WSTOPSIG(status))));
      }
    }
  }
  ::close(toChild[0]);
  ::close(toParent[1]);
  // Where the system lets only declared tracers attach to a process, declare the child.
  ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
  const char go = 'g';
  char answer = 0;
  const bool heard = ::write(toChild[1], &go, 1) == 1 && ::read(toParent[0], &answer, 1) == 1;

  const bool attached = platform::DebuggerAttached();
  const bool monitorSaw = SystemAntiBotMonitor().DebuggerAttached();
  ::close(toChild[1]);  // the child goes, and its tracing with it
  ::close(toParent[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(heard);
  if (answer != 'y') {
    GTEST_SKIP() << "this system lets no process trace another";
  }
  EXPECT_TRUE(attached);
  EXPECT_TRUE(monitorSaw);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(platform::DebuggerAttached());
}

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
      MORVANE_ANTIBOT_PROCESS_PROBE, {report.string(), std::to_string(id)}, tmp.Path());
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
}  // namespace morvane::antibot
