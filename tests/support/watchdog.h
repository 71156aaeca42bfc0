// The platform half of the test programs' watchdog (tests/support/test_main.cpp): the stack of
// the thread that runs the tests, printed from another thread while that one hangs.
#pragma once

namespace morvane::test {

// Called on the thread that runs the tests, before they run.
void RememberTestThread();
// Prints the remembered thread's return addresses on standard error, each with its module and
// its offset there (addr2line -e MODULE OFFSET names the line).
void PrintTestThreadStack();

}  // namespace morvane::test
