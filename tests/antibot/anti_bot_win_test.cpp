// The anti-bot monitor's debugger check against a real debugger: this test debugs a small probe
// program, created under the debugger or attached to while it runs, and the probe's own check
// must see it.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace morvane::antibot {
namespace {

std::wstring ProbeCommandLine(const char* mode) {
  const std::string program = platform::PathToUtf8(test::HostPath(MORVANE_ANTIBOT_DEBUGGER_PROBE));
  return platform::Utf8ToWide(platform::BuildWindowsCommandLine(program, {mode}));
}

struct Started {
  HANDLE process = nullptr;
  DWORD id = 0;
};

std::optional<Started> StartProbe(const char* mode, DWORD flags) {
  std::wstring commandLine = ProbeCommandLine(mode);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, &info)) {
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  return Started{info.hProcess, info.dwProcessId};
}

// The debugger's side: every event is answered until the probe exits; its exit code, or
// nothing when the probe went silent for 30 s. Runs on the thread that created or attached.
std::optional<DWORD> DebugUntilExit() {
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 30000)) {
      return std::nullopt;
    }
    DWORD answer = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr) {
          CloseHandle(event.u.CreateProcessInfo.hFile);
        }
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) {
          CloseHandle(event.u.LoadDll.hFile);
        }
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The breakpoint a debugger is greeted with is ours; anything else is the probe's own.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          answer = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return event.u.ExitProcess.dwExitCode;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
  }
}

std::optional<DWORD> ExitCodeOf(const Started& probe) {
  DWORD code = STILL_ACTIVE;
  const bool ended = WaitForSingleObject(probe.process, 30000) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(probe.process, &code);
  if (!ended) {
    TerminateProcess(probe.process, 99);
  }
  CloseHandle(probe.process);
  return ended ? std::optional<DWORD>(code) : std::nullopt;
}

TEST(AntiBotWin, ADebuggerOfTheProcessIsSeenByItsCheck) {
  // Nobody debugs it: no debugger.
  std::optional<Started> plain = StartProbe("now", 0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(ExitCodeOf(*plain), std::optional<DWORD>(0));

  // Created under this test as its debugger.
  std::optional<Started> created = StartProbe("now", DEBUG_ONLY_THIS_PROCESS);
  ASSERT_TRUE(created);
  const std::optional<DWORD> createdAnswer = DebugUntilExit();
  EXPECT_EQ(ExitCodeOf(*created), createdAnswer);
  EXPECT_EQ(createdAnswer, std::optional<DWORD>(1));

  // Attached to while it runs, the way a debugger picks a process by its id.
  std::optional<Started> running = StartProbe("wait", 0);
  ASSERT_TRUE(running);
  ASSERT_TRUE(DebugActiveProcess(running->id)) << GetLastError();
  const std::optional<DWORD> attachedAnswer = DebugUntilExit();
  EXPECT_EQ(ExitCodeOf(*running), attachedAnswer);
  EXPECT_EQ(attachedAnswer, std::optional<DWORD>(1));
}

}  // namespace
}  // namespace morvane::antibot
