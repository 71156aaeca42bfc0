// The test thread's stack on Linux: the thread is sent a signal whose handler writes its own
// backtrace. The handler is not async-signal-safe in every respect (backtrace may allocate on
// its first use, which RememberTestThread does ahead); the program ends right after anyway.
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/watchdog.h"

namespace morvane::test {
namespace {

pthread_t testThread;
std::atomic<bool> printed{false};

void PrintOwnStack(int /*signal*/) {
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  printed = true;
}

}  // namespace

void RememberTestThread() {
  testThread = pthread_self();
  void* warmUp[1];
  backtrace(warmUp, 1);
  struct sigaction action {};
  action.sa_handler = PrintOwnStack;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
}

void PrintTestThreadStack() {
  if (pthread_kill(testThread, SIGUSR2) != 0) {
    return;
  }
  for (int i = 0; i < 200 && !printed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace morvane::test
