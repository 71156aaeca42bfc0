// The seek penalty from sysfs: /sys/dev/block/<major>:<minor> leads to the block device of the
// file system; a partition's own folder has no queue, so its parent, the whole disk, is asked.
// Devices without a block node (tmpfs, overlay, network file systems) give no answer.
#include "platform/storage.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>
#include <system_error>

namespace morvane::platform {
namespace {

std::optional<bool> ReadRotational(const std::filesystem::path& blockDir) {
  std::ifstream in(blockDir / "queue" / "rotational");
  int flag = -1;
  if (!(in >> flag) || (flag != 0 && flag != 1)) {
    return std::nullopt;
  }
  return flag == 1;
}

}  // namespace

std::optional<bool> HasSeekPenalty(const std::filesystem::path& folder) noexcept {
  try {
    std::filesystem::path at = folder;
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0) {
      if (!at.has_relative_path()) {
        return std::nullopt;
      }
      at = at.parent_path();
    }
    const std::filesystem::path node = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                       std::to_string(minor(st.st_dev));
    std::error_code ec;
    const std::filesystem::path device = std::filesystem::canonical(node, ec);
    if (ec) {
      return std::nullopt;
    }
    if (std::filesystem::exists(device / "partition", ec)) {
      return ReadRotational(device.parent_path());
    }
    return ReadRotational(device);
  } catch (...) {
    return std::nullopt;
  }
}

std::size_t HoldableFiles() noexcept {
  // Left for everything else the process opens while files are held.
  constexpr rlim_t kSpare = 256;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 1 << 20;
  }
  return limit.rlim_cur > kSpare ? static_cast<std::size_t>(limit.rlim_cur - kSpare) : 0;
}

int UsableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) {
    return 1;
  }
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

}  // namespace morvane::platform
