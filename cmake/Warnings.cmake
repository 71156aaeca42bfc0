# All warning flags live here. MORVANE_WERROR turns them into errors (CI sets it).
option(MORVANE_WERROR "Treat warnings as errors" OFF)

function(morvane_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations)
  if(MORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Sources are UTF-8 and their narrow literals stay UTF-8 in the program, on every target and
# whatever the build machine's locale: the player texts are written with their accents and
# symbols as they are. Set for the whole tree (C and C++ only: the resource compiler takes no
# such flag).
if(MSVC)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:/utf-8>)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-finput-charset=UTF-8>
                      $<$<COMPILE_LANGUAGE:C,CXX>:-fexec-charset=UTF-8>)
endif()
