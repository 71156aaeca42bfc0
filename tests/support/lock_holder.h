// For the single-instance tests: another owner of a lock, as the other launcher process would
// be. A thread of its own takes the lock and owns it until told to end, and then ends without
// releasing it, the way a process that exits gives it up.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/single_instance.h"

namespace morvane::test {

class LockHolder {
 public:
  // Runs on the holding thread: the owner of the lock, kept there until End(), or nothing when
  // the lock was not taken.
  using Take = std::function<std::shared_ptr<void>()>;

  explicit LockHolder(Take take) {
    std::promise<bool> taken;
    auto result = taken.get_future();
    thread_ = std::thread([this, take = std::move(take), taken = std::move(taken)]() mutable {
      const std::shared_ptr<void> owner = take();
      taken.set_value(owner != nullptr);
      end_.get_future().wait();
    });
    held_ = result.get();
  }
  // The platform's single-instance lock of that name, tried without waiting.
  explicit LockHolder(std::string_view singleInstanceName)
      : LockHolder([name = std::string(singleInstanceName)]() -> std::shared_ptr<void> {
          auto lock = std::make_shared<platform::SingleInstanceLock>(name);
          if (!lock->TryAcquire(std::chrono::milliseconds(0))) {
            return nullptr;
          }
          return lock;
        }) {}
  ~LockHolder() { End(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Held() const { return held_; }
  void End() {
    if (thread_.joinable()) {
      end_.set_value();
      thread_.join();
    }
  }

 private:
  std::promise<void> end_;
  std::thread thread_;
  bool held_ = false;
};

}  // namespace morvane::test
