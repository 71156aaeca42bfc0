// Asks the launcher's debugger question from inside a program that a test debugs.
// Usage: debugger_probe now  - exits with 1 when a debugger is attached, 0 when none is;
//        debugger_probe wait - waits up to 20 s for a debugger to attach: 1 once one has, 0 if
//                              none came.
#include <chrono>
#include <string>
#include <thread>

#include "platform/debugger.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "now") {
    return morvane::platform::DebuggerAttached() ? 1 : 0;
  }
  if (mode != "wait") {
    return 2;
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (morvane::platform::DebuggerAttached()) {
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
