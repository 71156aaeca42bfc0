# Helpers shared by every folder.
#
# Source naming: foo.cpp is portable, foo_win.cpp builds only for Windows, foo_posix.cpp only
# for Linux (and so do foo_win_test.cpp and foo_posix_test.cpp). A folder's library picks its
# sources up by glob, so adding a file needs no edit here.

function(morvane_platform_sources out)
  set(result)
  foreach(f IN LISTS ARGN)
    if(WIN32 AND f MATCHES "_posix(_test)?\\.cpp$")
      continue()
    endif()
    if(NOT WIN32 AND f MATCHES "_win(_test)?\\.cpp$")
      continue()
    endif()
    list(APPEND result ${f})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# morvane_library(NAME DIR <folder> [DEPS targets...])
# One library per subsystem folder: the folder's *.cpp (not tests), headers reached as
# "<folder>/<header>.h" from the source root.
function(morvane_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  morvane_platform_sources(srcs ${srcs})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${MORVANE_GENERATED_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} morvane_thirdparty)
    morvane_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${MORVANE_GENERATED_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} morvane_thirdparty)
  endif()
endfunction()

# morvane_folder_tests(NAME [DIR folder] LIBS ...): the test program of one folder, made of its
# *_test.cpp files for this target.
function(morvane_folder_tests name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  morvane_platform_sources(srcs ${srcs})
  morvane_test(${name} SOURCES ${srcs} LIBS ${ARG_LIBS})
endfunction()

# morvane_test(NAME SOURCES... LIBS ...): one CTest entry per test program (test discovery
# through Wine at build time would be slow). Under the Windows build CTest runs the program
# through CMAKE_CROSSCOMPILING_EMULATOR.
function(morvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} morvane_test_support GTest::gtest
                        morvane_test_main)
  if(NOT WIN32)
    # Function names in the watchdog's backtrace.
    target_link_options(${name} PRIVATE -rdynamic)
  endif()
  morvane_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  # The program's watchdog (tests/support/test_main.cpp) knows CTest's limit, so that it names
  # the running test before CTest stops the program.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${MORVANE_TEST_TIMEOUT}
    ENVIRONMENT "MORVANE_TEST_PROGRAM_LIMIT=${MORVANE_TEST_TIMEOUT}")
endfunction()

# morvane_tool_version(TARGET DESCRIPTION): on Windows, gives a tool the launcher's version
# resource, so it reports the same version as the launcher build it belongs to.
function(morvane_tool_version target description)
  if(NOT WIN32)
    return()
  endif()
  set(TOOL_NAME ${target})
  set(TOOL_DESCRIPTION "${description}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tool_version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()
