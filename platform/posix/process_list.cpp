// Linux lists its processes as the numeric folders of /proc. The executable's name comes from
// the target of /proc/<pid>/exe, which holds the whole file name; that link is readable only
// for this user's own processes, so others fall back to /proc/<pid>/comm, which the kernel
// cuts to 15 bytes.
#include "platform/process_list.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace morvane::platform {
namespace {

bool ParsePid(const std::string& name, std::uint32_t& pid) {
  if (name.empty() || name.size() > 10) {
    return false;
  }
  std::uint64_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0 || value > 0xFFFFFFFFu) {
    return false;
  }
  pid = static_cast<std::uint32_t>(value);
  return true;
}

std::string ExeName(const std::filesystem::path& procDir) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(procDir / "exe", ec);
  if (!ec) {
    std::string name = target.filename().string();
    // A program whose file was deleted or replaced while it runs.
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.size() > kDeleted.size() &&
        name.compare(name.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      name.resize(name.size() - kDeleted.size());
    }
    if (!name.empty()) {
      return name;
    }
  }
  std::ifstream comm(procDir / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::vector<RunningProcess> ListRunningProcesses() noexcept {
  std::vector<RunningProcess> processes;
  try {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
      RunningProcess process;
      if (!ParsePid(it->path().filename().string(), process.id)) {
        continue;
      }
      process.exeName = ExeName(it->path());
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
