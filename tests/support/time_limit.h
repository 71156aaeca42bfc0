// For a test whose fault would be a wait for ever (a pool that deadlocks, a read of a pipe no
// one writes): past its own limit the program reports which test was stuck and ends at once,
// instead of sitting until the test runner's limit for the whole program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace morvane::test {

class TimeLimit {
 public:
  TimeLimit(std::chrono::seconds limit, std::string what) : what_(std::move(what)) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info != nullptr) {
      what_ = std::string(info->test_suite_name()) + "." + info->name() + ": " + what_;
    }
    watcher_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> hold(lock_);
      if (!done_.wait_for(hold, limit, [this] { return left_; })) {
        std::fprintf(stderr, "\n%s: still running after %lld s; the program ends here\n",
                     what_.c_str(), static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }
    });
  }
  ~TimeLimit() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      left_ = true;
    }
    done_.notify_all();
    watcher_.join();
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

 private:
  std::string what_;
  std::mutex lock_;
  std::condition_variable done_;
  bool left_ = false;
  std::thread watcher_;
};

}  // namespace morvane::test
