# Picks the operating-system files: code that needs the platform lives in <name>_win32.cpp or
# <name>_linux.cpp beside the code that uses it.
if(WIN32)
  set(DISCPROG_OS win32)
else()
  set(DISCPROG_OS linux)
endif()

# Windows programs carry their runtime so that they start on a bare system (and under wine).
function(discprog_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()
