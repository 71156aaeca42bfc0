#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "tests/support/private_runtime_dir.h"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;

class SingleInstanceLockTest : public ::testing::Test {
  test::PrivateRuntimeDir runtimeDir_;
};

// A name no other test run uses, so that runs in parallel do not meet.
std::string UniqueName() {
  std::random_device rd;
  return "Global\\Morvane_Test_Lock_" + std::to_string(rd()) + "_" + std::to_string(rd());
}

// Ownership is per thread on Windows (a mutex is re-entrant for its owner), so every contender
// here asks from a thread of its own.
bool TryOnOtherThread(const std::string& name, std::chrono::milliseconds timeout) {
  return std::async(std::launch::async,
                    [&] {
                      SingleInstanceLock lock(name);
                      return lock.TryAcquire(timeout);
                    })
      .get();
}

TEST_F(SingleInstanceLockTest, IsTakenByOneOwnerAtATime) {
  const auto name = UniqueName();
  SingleInstanceLock first(name);
  EXPECT_TRUE(first.TryAcquire(0ms));
  EXPECT_FALSE(TryOnOtherThread(name, 0ms));

  // A time limit is waited out in full before giving up.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TryOnOtherThread(name, 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

  // Another name is another lock.
  EXPECT_TRUE(TryOnOtherThread(name + "_other", 0ms));
}

TEST_F(SingleInstanceLockTest, GoesToAWaiterWhenTheOwnerEndsWithoutReleasing) {
  const auto name = UniqueName();
  SingleInstanceLock waiterLock(name);  // keeps the lock object alive throughout
  std::promise<void> taken;
  std::promise<void> finish;
  std::thread owner([&] {
    SingleInstanceLock lock(name);
    EXPECT_TRUE(lock.TryAcquire(0ms));
    taken.set_value();
    finish.get_future().wait();
    // Ends holding it: no release, only the end of the owner.
  });
  taken.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] { return waiterLock.TryAcquire(10s); });
  std::this_thread::sleep_for(200ms);
  finish.set_value();
  owner.join();
  EXPECT_TRUE(waiter.get());
}

TEST_F(SingleInstanceLockTest, MovesItsOwnership) {
  const auto name = UniqueName();
  SingleInstanceLock first(name);
  SingleInstanceLock moved(std::move(first));
  EXPECT_TRUE(moved.TryAcquire(0ms));
  EXPECT_FALSE(TryOnOtherThread(name, 0ms));
  EXPECT_FALSE(first.TryAcquire(0ms));  // NOLINT(bugprone-use-after-move): holds nothing
}

TEST_F(SingleInstanceLockTest, IsFreeAgainOnceEveryHolderIsGone) {
  const auto name = UniqueName();
  std::thread([&] {
    SingleInstanceLock lock(name);
    EXPECT_TRUE(lock.TryAcquire(0ms));
  }).join();
  EXPECT_TRUE(TryOnOtherThread(name, 0ms));
}

}  // namespace
}  // namespace morvane::platform
