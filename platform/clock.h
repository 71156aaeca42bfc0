// Wall-clock time stamps for log lines, a monotonic tick for measuring intervals, and sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace morvane::platform {

// A local calendar date and time of day, to the second.
struct LocalDateTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;   // 0 to 23
  int minute = 0;
  int second = 0;
};

// The current local date and time of this machine.
LocalDateTime LocalNow();

// "yyyy-MM-dd HH:mm:ss": 24-hour clock, every field zero-padded. The separators are fixed
// rather than taken from the regional settings, so log files read the same on every machine.
inline std::string FormatTimeStamp(const LocalDateTime& t) {
  std::string out;
  out.reserve(19);
  const auto put = [&out](int value, int width, char after) {
    char digits[12];
    int n = 0;
    unsigned v = value < 0 ? 0U : static_cast<unsigned>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    for (int pad = n; pad < width; ++pad) {
      out += '0';
    }
    while (n > 0) {
      out += digits[--n];
    }
    if (after != '\0') {
      out += after;
    }
  };
  put(t.year, 4, '-');
  put(t.month, 2, '-');
  put(t.day, 2, ' ');
  put(t.hour, 2, ':');
  put(t.minute, 2, ':');
  put(t.second, 2, '\0');
  return out;
}

// FormatTimeStamp(LocalNow()).
inline std::string LocalTimeStamp() { return FormatTimeStamp(LocalNow()); }

// Milliseconds since an arbitrary start, never going backwards (unaffected by changes of the
// wall clock). Only differences between two values mean anything.
std::int64_t TickCountMs();

// Blocks the calling thread for at least `ms` milliseconds; 0 or less returns at once.
void SleepMs(std::int64_t ms);

// Every pause of the updater, the self-update and the window's flow goes through one of these
// (SleepMs in the product), so tests can record the pauses instead of waiting them out.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// `sleeper`, or SleepMs when it is empty.
inline Sleeper SleeperOrSystem(Sleeper sleeper) {
  if (sleeper) {
    return sleeper;
  }
  return [](std::chrono::milliseconds ms) { SleepMs(ms.count()); };
}

}  // namespace morvane::platform
