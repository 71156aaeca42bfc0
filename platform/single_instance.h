// A machine-wide named lock that tells whether another instance of a program already runs.
// Ownership ends with the owner: when the owning process (on Windows: thread) ends without
// letting go, the next waiter gets the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::platform {

class SingleInstanceLock {
 public:
  // Creates the named lock, or opens it when it exists, without taking it. Windows: a mutex
  // of that name ("Global\..." for the machine-wide namespace). Linux: an flock(2) on a file
  // named after it in $XDG_RUNTIME_DIR, or in /tmp when that is not set. Throws morvane::Error
  // when the lock can be neither created nor opened.
  explicit SingleInstanceLock(std::string_view name);
  ~SingleInstanceLock();
  SingleInstanceLock(SingleInstanceLock&& other) noexcept;
  SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Waits up to `timeout` (0: just tests) for ownership; true when it is ours, also when the
  // previous owner ended without releasing. Ownership is never given back explicitly: it
  // lasts until this object goes away (Linux) or the owning thread ends (Windows).
  bool TryAcquire(std::chrono::milliseconds timeout);

 private:
  // A Windows mutex HANDLE, or a file descriptor on Linux; -1 is "none".
  std::intptr_t native_ = -1;
};

}  // namespace morvane::platform
