// The threads' stacks on Linux: each thread is sent a signal whose handler writes its own
// backtrace. The handler is not async-signal-safe in every respect (backtrace may allocate on
// its first use, which RememberTestThread does ahead); the program ends right after anyway.
#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/support/watchdog.h"

namespace morvane::test {
namespace {

pid_t testThread = 0;
std::atomic<bool> printed{false};

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void PrintOwnStack(int /*signal*/) {
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  printed = true;
}

std::vector<pid_t> OtherThreads() {
  std::vector<pid_t> threads;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    return threads;
  }
  const pid_t self = ThreadId();
  while (const dirent* entry = readdir(dir)) {
    const long id = std::strtol(entry->d_name, nullptr, 10);
    if (id > 0 && id != self && id != testThread) {
      threads.push_back(static_cast<pid_t>(id));
    }
  }
  closedir(dir);
  return threads;
}

void PrintStackOf(pid_t thread, const char* what) {
  std::fprintf(stderr, "thread %d%s:\n", static_cast<int>(thread), what);
  printed = false;
  if (syscall(SYS_tgkill, getpid(), thread, SIGUSR2) != 0) {
    return;
  }
  for (int i = 0; i < 200 && !printed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

void RememberTestThread() {
  testThread = ThreadId();
  void* warmUp[1];
  backtrace(warmUp, 1);
  struct sigaction action {};
  action.sa_handler = PrintOwnStack;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
}

void PrintThreadStacks() {
  PrintStackOf(testThread, " (the test's)");
  for (const pid_t thread : OtherThreads()) {
    PrintStackOf(thread, "");
  }
}

int EndProgram(int code) { return code; }

}  // namespace morvane::test
