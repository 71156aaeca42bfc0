# Runs the watchdog probe with a one-test limit of 2 s and a program limit that the watchdog must
# beat: it must stop the program with exit code 3, name the hanging test (and not the one that
# passed) and print the stacks of at least two threads.
cmake_minimum_required(VERSION 3.25)

set(ENV{MORVANE_TEST_LIMIT} 2)
set(ENV{MORVANE_TEST_PROGRAM_LIMIT} 300)
string(TIMESTAMP started "%s")
execute_process(COMMAND ${EMULATOR} ${PROBE} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 120)
string(TIMESTAMP ended "%s")
math(EXPR seconds "${ended} - ${started}")
set(all "${out}${err}")
if(NOT rc STREQUAL "3")
  message(FATAL_ERROR "the probe ended with ${rc} after ${seconds} s, not 3 from the watchdog\n${all}")
endif()
foreach(expected
    "[ WATCHDOG ] WatchdogProbe.HangsOnAThreadThatNeverEnds has run longer than the limit of one test (2 s)"
    "(the test's):"
    "[ WATCHDOG ] WatchdogProbe.HangsOnAThreadThatNeverEnds: stopped")
  string(FIND "${all}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the watchdog did not print \"${expected}\"\n${all}")
  endif()
endforeach()
string(REGEX MATCHALL "\nthread [0-9]+" threads "${all}")
list(LENGTH threads count)
if(count LESS 2)
  message(FATAL_ERROR "the stacks of ${count} threads, not of the test's and the stuck one\n${all}")
endif()
