#include "platform/clock.h"

#include <windows.h>

namespace morvane::platform {

LocalDateTime LocalNow() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::int64_t TickCountMs() { return static_cast<std::int64_t>(GetTickCount64()); }

void SleepMs(std::int64_t ms) {
  // Sleep takes a DWORD, and INFINITE (0xFFFFFFFF) must never be passed by accident.
  constexpr std::int64_t kMaxStep = 0x7FFFFFFF;
  while (ms > 0) {
    const std::int64_t step = ms < kMaxStep ? ms : kMaxStep;
    Sleep(static_cast<DWORD>(step));
    ms -= step;
  }
}

}  // namespace morvane::platform
