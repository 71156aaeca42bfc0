// The process-access hardening, seen from another process of the same user (this test
// program): what it may still open the hardened process for, and what it no longer may.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;

bool CanOpen(DWORD pid, DWORD access) {
  HANDLE h = OpenProcess(access, FALSE, pid);
  if (h == nullptr) {
    return false;
  }
  CloseHandle(h);
  return true;
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(ProcessHardening, LeavesOthersOnlyWaitingQueryingAndEnding) {
  test::TempDir dir;
  Process child = StartProcess(test::HostPath(MORVANE_TEST_CHILD),
                               {PathToUtf8(dir / "r.txt"), "0", "60000"}, dir.Path());
  const DWORD pid = child.Id();
  ASSERT_TRUE(CanOpen(pid, PROCESS_VM_WRITE | PROCESS_VM_OPERATION));  // the default DACL

  HANDLE full = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
  ASSERT_NE(full, nullptr);
  HardenProcessAccess(full);

  for (const DWORD denied :
       {DWORD{PROCESS_VM_WRITE}, DWORD{PROCESS_VM_READ}, DWORD{PROCESS_VM_OPERATION},
        DWORD{PROCESS_CREATE_THREAD}, DWORD{PROCESS_DUP_HANDLE}}) {
    EXPECT_FALSE(CanOpen(pid, denied)) << std::hex << denied;
  }
  // Wine grants an object's owner these whatever the DACL says (it has no "OWNER RIGHTS");
  // Windows takes them away through that entry.
  if (!UnderWine()) {
    EXPECT_FALSE(CanOpen(pid, WRITE_DAC));
    EXPECT_FALSE(CanOpen(pid, WRITE_OWNER));
  }
  EXPECT_TRUE(CanOpen(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE));

  // Handles opened before keep what they were granted.
  EXPECT_TRUE(TerminateProcess(full, 9));
  CloseHandle(full);
  ASSERT_TRUE(child.Wait(30s));
  EXPECT_EQ(child.ExitCode(), 9);

  HardenProcessAccess(nullptr);  // no process: nothing happens
}

}  // namespace
}  // namespace morvane::platform
