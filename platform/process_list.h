// The processes running on this machine, as far as this user may see them: the anti-bot
// monitor compares their executable names with its list of disallowed programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::platform {

struct RunningProcess {
  std::uint32_t id = 0;
  // The executable's file name without folder, UTF-8 ("notepad.exe" on Windows, "bash" on
  // Linux). Never empty.
  std::string exeName;
};

// A snapshot of the running processes, in the order the system lists them. Processes whose
// name cannot be read (they ended meanwhile, or belong to someone else and hide it) are left
// out. Never throws; empty when the system refuses the listing.
std::vector<RunningProcess> ListRunningProcesses() noexcept;

}  // namespace morvane::platform
