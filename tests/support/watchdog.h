// The platform half of the test programs' watchdog (tests/support/test_main.cpp): the stacks of
// the program's threads, printed from the watchdog's own thread while the test hangs.
#pragma once

namespace morvane::test {

// Called on the thread that runs the tests, before they run.
void RememberTestThread();
// Prints the return addresses of every other thread of the program on standard error, the
// remembered one first, each with its module and its offset there (addr2line -e MODULE OFFSET
// names the line): a test that waits on a thread of its own is stuck where that thread is.
void PrintThreadStacks();
// Ends the program with `code` once its tests have run. On Linux it returns `code` for main to
// return, so that the sanitizers' checks at exit run. On Windows it ends the process at once:
// there nothing of the exit is checked, and under Wine a process whose tests left a thread in
// a window or a library call (a splash, GDI+) could wait at its exit for good.
int EndProgram(int code);

}  // namespace morvane::test
