/*
 * Wall-clock time comes from the system's local zone, while tick counts use the monotonic clock,
 * which setting the date does not move.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace morvane::platform {

LocalDateTime LocalNow() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local) == nullptr) {
    return {};
  }
  // struct tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::int64_t TickCountMs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(std::int64_t ms) {
  if (ms <= 0) {
    return;
  }
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(ms / 1000);
  // The remainder keeps tv_nsec below one second, as nanosleep demands: 1500 ms gives 1 s and
  // 500000000 ns.
  left.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  // A signal cuts nanosleep short; carry on with what remains.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace morvane::platform
