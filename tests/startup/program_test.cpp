#include "startup/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/single_instance.h"
#include "tests/support/lock_holder.h"
#include "tests/support/private_runtime_dir.h"

namespace morvane::startup {
namespace {

using namespace std::chrono_literals;

// Another launcher instance, as far as the lock goes: a thread that owns the single-instance
// lock until told to end (and then ends without releasing it, as a closing launcher does).
class OtherInstance : public test::LockHolder {
 public:
  // Without this check a failed acquire would leave the contention tests running with no
  // contention.
  OtherInstance() : LockHolder(kMutexName) { EXPECT_TRUE(Held()); }
};

// Whether a fresh owner could take the lock right now (asked from a thread of its own, since
// a Windows mutex is re-entrant for the thread that owns it).
bool LockIsFree() {
  // The probe's lock is local to the lambda, so it is destroyed there and a successful probe does
  // not keep the lock.
  return std::async(std::launch::async,
                    [] {
                      platform::SingleInstanceLock lock(kMutexName);
                      return lock.TryAcquire(0ms);
                    })
      .get();
}

// Main with every step recorded.
class ProgramMainTest : public ::testing::Test {
 protected:
  ProgramMainTest() {
    steps.relocate = [this](const std::vector<std::string>& args) {
      calls.push_back("relocate");
      relocateArgs = args;
      return relocates;
    };
    steps.harden = [this] { calls.push_back("harden"); };
    steps.runWindow = [this](const std::vector<std::string>& args) {
      calls.push_back("window");
      windowArgs = args;
      selfUpdatedInWindow = SelfUpdated();
      // Sampled while the window step runs, because by the time Main has returned the lock is free
      // again.
      lockHeldInWindow = !LockIsFree();
    };
    steps.showWarning = [this](std::string_view caption, std::string_view text) {
      calls.push_back("warning");
      warningCaption = caption;
      warningText = text;
    };
  }
  // The flag outlives the fixture; left set, it would leak into the next test in the same process.
  ~ProgramMainTest() override { SetSelfUpdated(false); }

  test::PrivateRuntimeDir runtimeDir;
  MainSteps steps;
  // What the relocate step answers: true means the start was handed over, and Main returns 0
  // without going further.
  bool relocates = false;
  std::vector<std::string> calls;
  std::vector<std::string> relocateArgs;
  std::vector<std::string> windowArgs;
  bool selfUpdatedInWindow = false;
  bool lockHeldInWindow = false;
  std::string warningCaption;
  std::string warningText;
};

TEST_F(ProgramMainTest, EndsAtOnceAfterHandingOver) {
  relocates = true;
  EXPECT_EQ(Main({"--self-updated"}, steps), 0);
  EXPECT_EQ(calls, std::vector<std::string>{"relocate"});
  EXPECT_EQ(relocateArgs, std::vector<std::string>{"--self-updated"});
  // The argument was passed, yet the flag stays unset, since Main ends before recording it.
  EXPECT_FALSE(SelfUpdated());
}

TEST_F(ProgramMainTest, RunsTheWindowWhileHoldingTheLock) {
  const std::vector<std::string> args = {"--preview-defender-help"};
  EXPECT_EQ(Main(args, steps), 0);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(calls, (std::vector<std::string>{"relocate", "harden", "window"}));
  EXPECT_EQ(windowArgs, args);
  EXPECT_TRUE(lockHeldInWindow);
  EXPECT_FALSE(selfUpdatedInWindow);
  EXPECT_TRUE(LockIsFree());  // closed when Main returned
}

TEST_F(ProgramMainTest, RemembersASelfUpdateForTheWindowToTakeOnce) {
  SetSelfUpdated(true);  // a value left from before is replaced, not kept
  EXPECT_EQ(Main({"x"}, steps), 0);
  EXPECT_FALSE(selfUpdatedInWindow);

  EXPECT_EQ(Main({"x", "--self-updated"}, steps), 0);
  EXPECT_TRUE(selfUpdatedInWindow);
  // Taking reads and clears in one go: the first call gives true, the second false.
  EXPECT_TRUE(TakeSelfUpdated());
  EXPECT_FALSE(TakeSelfUpdated());
  EXPECT_FALSE(SelfUpdated());
}

TEST_F(ProgramMainTest, ASecondInstanceShowsTheMessageAndEndsWithOne) {
  OtherInstance other;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Main({}, steps), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // a pure test, no waiting
  EXPECT_EQ(calls, (std::vector<std::string>{"relocate", "harden", "warning"}));
  EXPECT_EQ(warningCaption, "Morvane Online");
  EXPECT_EQ(warningText, "The launcher is already running.");
}

TEST_F(ProgramMainTest, AfterASelfUpdateWaitsForThePreviousInstanceToEnd) {
  OtherInstance previous;
  // Ends the other instance while Main is already waiting on this thread; 500ms is far below the
  // fifteen-second limit.
  auto closing = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(500ms);
    previous.End();
  });
  EXPECT_EQ(Main({"--self-updated"}, steps), 0);
  closing.get();
  EXPECT_EQ(calls, (std::vector<std::string>{"relocate", "harden", "window"}));
}

TEST_F(ProgramMainTest, AfterASelfUpdateGivesUpAfterFifteenSeconds) {
  OtherInstance previous;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Main({"--self-updated"}, steps), 1);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Allows 100ms of timer slack below fifteen seconds; the upper bound is loose for slow machines.
  EXPECT_GE(waited, 14900ms);
  EXPECT_LT(waited, 30s);
  EXPECT_EQ(warningText, "The launcher is already running.");
}

TEST_F(ProgramMainTest, ClosesTheLockWhenTheWindowFails) {
  // The exception must pass through Main to the caller, with the lock given up on the way out.
  steps.runWindow = [](const std::vector<std::string>&) { throw std::runtime_error("no window"); };
  EXPECT_THROW(Main({}, steps), std::runtime_error);
  EXPECT_TRUE(LockIsFree());
}

TEST_F(ProgramMainTest, StartsEvenWhenTheHardeningFails) {
  // This replaces the recording step, so "harden" is absent from the list below although the step
  // ran.
  steps.harden = [] { throw std::runtime_error("refused"); };
  EXPECT_EQ(Main({}, steps), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"relocate", "window"}));
}

TEST(ProgramArguments, MatchExactly) {
  EXPECT_TRUE(HasArgument({"a", "--self-updated"}, kSelfUpdatedArgument));
  // Near misses, one each: other case, a trailing space, a single leading dash.
  EXPECT_FALSE(
      HasArgument({"--SELF-UPDATED", "--self-updated ", "-self-updated"}, kSelfUpdatedArgument));
  EXPECT_FALSE(HasArgument({}, kSelfUpdatedArgument));
}

}  // namespace
}  // namespace morvane::startup
