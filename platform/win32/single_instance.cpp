#include "platform/single_instance.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/errors.h"
#include "platform/text.h"

namespace morvane::platform {
namespace {

// NOLINTNEXTLINE(performance-no-int-to-ptr): the portable header keeps the HANDLE as an integer
HANDLE AsHandle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

SingleInstanceLock::SingleInstanceLock(std::string_view name) {
  const std::wstring wide = Utf8ToWide(name);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
  if (mutex == nullptr) {
    // A mutex created by another user carries that user's default DACL: creating fails, but
    // it may still be opened for waiting.
    mutex = OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str());
  }
  if (mutex == nullptr) {
    const DWORD code = GetLastError();
    throw Error("cannot create the mutex \"" + std::string(name) + "\" (Windows error " +
                    std::to_string(code) + ")",
                static_cast<std::int64_t>(code));
  }
  native_ = reinterpret_cast<std::intptr_t>(mutex);
}

SingleInstanceLock::~SingleInstanceLock() {
  // Closing is all: ownership, if held, ends with the owning thread, which the system treats
  // as an abandoned mutex for the next waiter.
  if (native_ != -1) {
    CloseHandle(AsHandle(native_));
  }
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : native_(std::exchange(other.native_, -1)) {}

bool SingleInstanceLock::TryAcquire(std::chrono::milliseconds timeout) {
  // A moved-from lock holds nothing; -1 would otherwise name the current process.
  if (native_ == -1) {
    return false;
  }
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
  const DWORD r = WaitForSingleObject(AsHandle(native_), static_cast<DWORD>(ms));
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

}  // namespace morvane::platform
