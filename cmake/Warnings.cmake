# Our own code is built with a strict set of warnings; third-party code (GoogleTest, ...) keeps its
# own flags. The warnings are errors only where DISCPROG_WERROR is on: the developers' and CI's
# builds (scripts/test.sh), which use one compiler and one set of flags. A user's or a packager's
# build, with another compiler version or other optimisation, gets the warnings and a program.
option(DISCPROG_WERROR "Treat warnings in our own code as errors (developers and CI)" OFF)
function(discprog_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
      -Wimplicit-fallthrough $<$<BOOL:${DISCPROG_WERROR}>:-Werror>>)
endfunction()
