// Lets a number of threads start together, as std::latch would. std::latch is not used here:
// with the MinGW-w64 GCC 12 library it waits through the library's atomic wait, which on a
// system without a futex call can miss its wake-up, and a thread then waits for good (seen as a
// test that hung on two busy cores under Wine). A mutex and a condition variable have no such
// gap, on any system.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace morvane::test {

class StartGate {
 public:
  explicit StartGate(std::size_t threads) : waiting_(threads) {}
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // Returns once every one of the threads has arrived.
  void ArriveAndWait() {
    std::unique_lock<std::mutex> hold(lock_);
    if (waiting_ > 0 && --waiting_ == 0) {
      open_.notify_all();
      return;
    }
    open_.wait(hold, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable open_;
  std::size_t waiting_;
};

}  // namespace morvane::test
