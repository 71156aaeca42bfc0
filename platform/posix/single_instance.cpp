// The Linux stand-in for a named mutex: an exclusive flock(2) on a file named after the lock.
// The kernel drops the lock when its last descriptor closes, also when the process dies, so a
// crashed owner never leaves it stuck. flock has no time-out: waiting polls. The file lives in
// $XDG_RUNTIME_DIR (private to the user) when set; otherwise in /tmp, opened without following
// symbolic links so that nobody can point it elsewhere. The file itself stays behind.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/errors.h"

namespace morvane::platform {
namespace {

std::filesystem::path LockFilePath(std::string_view name) {
  std::string file;
  for (const char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    file += keep ? c : '_';
  }
  file += ".lock";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime, ec)) {
    return std::filesystem::path(runtime) / file;
  }
  return std::filesystem::path("/tmp") / file;
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(std::string_view name) {
  const auto path = LockFilePath(name);
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    throw Error("cannot open the lock file \"" + path.string() + "\": " + std::strerror(error),
                error);
  }
  native_ = fd;
}

SingleInstanceLock::~SingleInstanceLock() {
  if (native_ != -1) {
    close(static_cast<int>(native_));
  }
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : native_(std::exchange(other.native_, -1)) {}

bool SingleInstanceLock::TryAcquire(std::chrono::milliseconds timeout) {
  if (native_ == -1) {
    return false;  // moved from
  }
  const int fd = static_cast<int>(native_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(10), deadline - now));
  }
}

}  // namespace morvane::platform
