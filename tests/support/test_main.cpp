// The main of every test program: GoogleTest's own, plus what a run that hangs needs to say
// where it hangs. Each test's name goes out, flushed, as the test starts (a log cut by a time
// limit then ends at the test that was running), and a watchdog thread ends the program, naming
// the running test and printing its threads' stacks, when one test runs past its limit
// (MORVANE_TEST_LIMIT seconds, 180 by default) or the program comes within a few seconds of the
// limit CTest gives it as a whole (MORVANE_TEST_PROGRAM_LIMIT seconds), so that the program
// says what it was doing before CTest stops it without a word. Standard output is unbuffered,
// so GoogleTest's line for the test that started last is in the log whatever happens.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/watchdog.h"

namespace morvane::test {
namespace {

using Clock = std::chrono::steady_clock;

long long SecondsFromEnvironment(const char* name, long long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return (end != nullptr && *end == '\0' && value > 0) ? value : fallback;
}

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  Watchdog(std::chrono::seconds perTest, std::chrono::seconds program)
      : perTest_(perTest), programDeadline_(Clock::now() + program) {
    thread_ = std::thread([this] { Watch(); });
  }
  ~Watchdog() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = std::string(info.test_suite_name()) + "." + info.name();
    since_ = Clock::now();
  }
  void OnTestEnd(const ::testing::TestInfo& /*info*/) override {
    std::lock_guard<std::mutex> hold(lock_);
    running_.clear();
  }
  // The program's end is watched like one more test: what the tests left behind (a thread, a
  // window, a library's shutdown) may keep it from ending.
  void ProgramEnding() {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = "(the program's end, after its last test)";
    since_ = Clock::now();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
      wake_.wait_for(hold, std::chrono::milliseconds(500));
      const auto now = Clock::now();
      if (!running_.empty() && now - since_ > perTest_) {
        Fire(hold, "has run longer than the limit of one test",
             std::chrono::duration_cast<std::chrono::seconds>(perTest_).count());
      }
      if (now > programDeadline_ - kMargin) {
        Fire(hold, "was running when the program came near its time limit", -1);
      }
    }
  }

  [[noreturn]] void Fire(std::unique_lock<std::mutex>& hold, const char* what, long long limit) {
    const std::string name = running_.empty() ? "(between tests)" : running_;
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since_);
    hold.unlock();
    std::fflush(stdout);
    std::fprintf(stderr, "\n[ WATCHDOG ] %s %s", name.c_str(), what);
    if (limit > 0) {
      std::fprintf(stderr, " (%lld s)", limit);
    }
    std::fprintf(stderr, "; it has run %lld s. The stacks of its threads:\n",
                 static_cast<long long>(ran.count()));
    PrintThreadStacks();
    std::fprintf(stderr, "[ WATCHDOG ] %s: stopped\n", name.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  }

  // Time left for the stack and the exit before CTest's own limit.
  static constexpr std::chrono::seconds kMargin{15};

  const Clock::duration perTest_;
  const Clock::time_point programDeadline_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::string running_;
  Clock::time_point since_;
  std::thread thread_;
};

}  // namespace
}  // namespace morvane::test

int main(int argc, char** argv) {
  using morvane::test::SecondsFromEnvironment;
  // A pipe (CTest's) makes standard output fully buffered; a program stopped from outside
  // would lose what it printed last.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ::testing::InitGoogleTest(&argc, argv);
  morvane::test::RememberTestThread();
  const std::chrono::seconds perTest(SecondsFromEnvironment("MORVANE_TEST_LIMIT", 180));
  // Without a program limit the per-test one is all there is.
  const std::chrono::seconds program(
      SecondsFromEnvironment("MORVANE_TEST_PROGRAM_LIMIT", 100LL * 365 * 24 * 3600));
  // Kept, never deleted (and reachable, so no leak check counts it): it watches until the
  // process is gone.
  static morvane::test::Watchdog* const watchdog = new morvane::test::Watchdog(perTest, program);
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  listeners.Append(watchdog);
  const int result = RUN_ALL_TESTS();
  listeners.Release(watchdog);
  watchdog->ProgramEnding();
  return morvane::test::EndProgram(result);
}
