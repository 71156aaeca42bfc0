// A test program whose second test hangs on purpose, joined to a thread that never ends: what
// the watchdog of every test program must name (see watchdog_check.cmake). Not a test of
// anything else, and not run on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace morvane::test {
namespace {

TEST(WatchdogProbe, PassesFirst) { SUCCEED(); }

TEST(WatchdogProbe, HangsOnAThreadThatNeverEnds) {
  std::thread stuck([] { std::this_thread::sleep_for(std::chrono::hours(1)); });
  stuck.join();
}

}  // namespace
}  // namespace morvane::test
