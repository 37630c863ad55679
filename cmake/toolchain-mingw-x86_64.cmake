# Cross-compiles the Windows program with Debian's mingw-w64 (x86_64).
# The -posix thread variant: its runtime (winpthread included) links statically,
# so the program needs no DLL beyond the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNLOW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNLOW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNLOW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNLOW_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNLOW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
