// Linux lists its processes as the numeric folders of /proc. The executable's name comes from
// the target of /proc/<pid>/exe, which holds the whole file name. That link is readable only
// where this user may trace the process (not another user's, nor one that runs from a file it
// may not read); /proc/<pid>/comm is always readable but cut by the kernel to 15 bytes, so a
// longer name never matches the list. Such a name is taken whole from the program the command
// line names (/proc/<pid>/cmdline, readable for every process) when that name begins with the
// kernel's cut one.
#include "platform/process_list.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/decimal.h"

namespace morvane::platform {
namespace {

bool ParsePid(const std::string& name, std::uint32_t& pid) {
  if (name.empty() || name.size() > 10) {
    return false;
  }
  const std::optional<std::uint64_t> value = ParseDigits(name, 0xFFFFFFFFu);
  if (!value || *value == 0) {
    return false;
  }
  pid = static_cast<std::uint32_t>(*value);
  return true;
}

// The kernel keeps this many bytes of a program's file name (TASK_COMM_LEN less the NUL).
constexpr std::size_t kKernelNameBytes = 15;

std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The link's target may end in " (deleted)": a program whose file was removed or replaced while
// it runs.
std::string NameFromExeLink(const std::filesystem::path& procDir) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(procDir / "exe", ec);
  if (ec) {
    return {};
  }
  std::string name = target.filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.size() > kDeleted.size() &&
      name.compare(name.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    name.resize(name.size() - kDeleted.size());
  }
  return name;
}

// The file name of the command line's first field (up to its first NUL).
std::string NameFromCommandLine(const std::filesystem::path& procDir) {
  std::ifstream in(procDir / "cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  return LastComponent(first);
}

std::string ExeName(const std::filesystem::path& procDir) {
  std::string name = NameFromExeLink(procDir);
  if (!name.empty()) {
    return name;
  }
  std::ifstream comm(procDir / "comm");
  std::getline(comm, name);
  // A shorter kernel name is the whole file name. A cut one is completed from the command line
  // only when that names the same program, so a process that rewrote its command line (a
  // daemon showing its state there) keeps the kernel's name.
  if (name.size() == kKernelNameBytes) {
    std::string whole = NameFromCommandLine(procDir);
    if (whole.size() > name.size() && whole.compare(0, name.size(), name) == 0) {
      return whole;
    }
  }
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
