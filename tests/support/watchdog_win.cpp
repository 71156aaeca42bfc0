// The threads' stacks on Windows: each thread is suspended and its frames unwound from its
// context with the unwind tables every x86-64 module carries, so no debug helper library is
// needed. Addresses are printed as module and offset, for addr2line on the build machine.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>

#include "tests/support/watchdog.h"

namespace morvane::test {
namespace {

DWORD testThread = 0;

void PrintFrame(int index, DWORD64 address) {
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH] = L"?";
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &module)) {
    GetModuleFileNameW(module, path, MAX_PATH);
  }
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    if (*p == L'\\' || *p == L'/') {
      name = p + 1;
    }
  }
  // The offset as addr2line wants it: the address the module was linked for.
  DWORD64 linked = address;
  if (module != nullptr) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    linked = address - reinterpret_cast<DWORD64>(module) + nt->OptionalHeader.ImageBase;
  }
  std::fprintf(stderr, "  #%-2d %ls 0x%llx\n", index, name,
               static_cast<unsigned long long>(linked));
}

// The thread is left suspended: the program ends next.
void PrintStackOf(DWORD id, const char* what) {
  std::fprintf(stderr, "thread %lu%s:\n", static_cast<unsigned long>(id), what);
  HANDLE thread =
      OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id);
  if (thread == nullptr) {
    return;
  }
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  if (SuspendThread(thread) != static_cast<DWORD>(-1) && GetThreadContext(thread, &context)) {
    for (int i = 0; i < 48 && context.Rip != 0; ++i) {
      PrintFrame(i, context.Rip);
      DWORD64 imageBase = 0;
      PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
      if (function == nullptr) {
        // A leaf function: the return address is on top of the stack.
        context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
        context.Rsp += 8;
        continue;
      }
      void* handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                       &establisher, nullptr);
    }
  }
  CloseHandle(thread);
}

}  // namespace

void RememberTestThread() { testThread = GetCurrentThreadId(); }

void PrintThreadStacks() {
  PrintStackOf(testThread, " (the test's)");
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return;
  }
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self &&
        entry.th32ThreadID != testThread) {
      PrintStackOf(entry.th32ThreadID, "");
    }
  }
  CloseHandle(snapshot);
}

int EndProgram(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  return code;
}

}  // namespace morvane::test
