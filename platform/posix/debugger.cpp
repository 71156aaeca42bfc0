// A tracer shows in the "TracerPid:" line of /proc/self/status (0 when there is none); this is
// what gdb, strace and every other ptrace user leave behind.
#include "platform/debugger.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace morvane::platform {

bool DebuggerAttached() noexcept {
  try {
    std::ifstream status("/proc/self/status");
    constexpr std::string_view kField = "TracerPid:";
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, kField.size(), kField) == 0) {
        return std::strtol(line.c_str() + kField.size(), nullptr, 10) != 0;
      }
    }
  } catch (...) {
  }
  return false;
}

}  // namespace morvane::platform
