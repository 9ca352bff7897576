# 64-bit Windows console programs (x86-64), cross-built with MinGW-w64 and run under
# Wine (wine64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAMRILL_MINGW_TRIPLE x86_64-w64-mingw32)
set(TAMRILL_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
