// The Tool Help snapshot lists every process with the file name of its executable (no folder),
// also for processes of other users, which OpenProcess would refuse.
#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>

#include "platform/process_list.h"
#include "platform/text.h"
#include "platform/win32/owned_handle.h"

namespace morvane::platform {

std::vector<RunningProcess> ListRunningProcesses() noexcept {
  std::vector<RunningProcess> processes;
  try {
    win32::OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid()) {
      return processes;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry)) {
      RunningProcess process;
      process.id = entry.th32ProcessID;
      process.exeName = WideToUtf8(entry.szExeFile);
      if (!process.exeName.empty()) {
        processes.push_back(std::move(process));
      }
    }
  } catch (...) {
    // Out of memory while listing: what was gathered is still a fair answer.
  }
  return processes;
}

}  // namespace morvane::platform
