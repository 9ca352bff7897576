# 32-bit Windows console programs (i686), cross-built with MinGW-w64 and run under Wine.
# Double arithmetic is SSE2's IEEE double, as on x86-64, never the x87's extended
# precision, so that every computed byte is the 64-bit builds'.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAMRILL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
