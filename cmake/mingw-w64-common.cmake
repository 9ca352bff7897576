# What the two MinGW-w64 toolchain files share; each sets TAMRILL_MINGW_TRIPLE first.
# Cross builds for Windows with Debian's MinGW-w64 compilers (the POSIX thread model,
# so that std::thread and std::mutex are there), run under Wine:
#   cmake -S . -B build-win32 --toolchain cmake/mingw-w64-i686.cmake
#   cmake --build build-win32 -j4 && ctest --test-dir build-win32
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TAMRILL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMRILL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMRILL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMRILL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program stands alone: the C and C++ run-times and the threads library are linked
# in, so no DLL of the compiler need be beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The programs run under Wine, quietly, in a Wine prefix of the build's own unless
# WINEPREFIX names one: the tests set registry keys, which must not meet another build's.
find_program(TAMRILL_WINE NAMES ${TAMRILL_WINE_NAMES} wine)
if(TAMRILL_WINE)
  if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
    set(TAMRILL_WINEPREFIX "$ENV{WINEPREFIX}")
  else()
    set(TAMRILL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEDEBUG=-all WINEPREFIX=${TAMRILL_WINEPREFIX} ${TAMRILL_WINE})
endif()
