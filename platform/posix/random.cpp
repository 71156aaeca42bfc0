/*
 * Fills a buffer from the kernel's random generator, returning it only when full and throwing
 * PlatformError on failure.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"

namespace morvane::platform {

std::vector<std::uint8_t> SystemRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = getrandom(bytes.data() + done, count - done, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw PlatformError(
          "the system random generator failed (errno " + std::to_string(errno) + ")", errno);
    }
    // A call may bring fewer bytes than asked, so the next one continues behind them.
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace morvane::platform
