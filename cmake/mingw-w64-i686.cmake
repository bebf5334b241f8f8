# Cross-building the 32-bit Windows programs with MinGW-w64 (posix threads
# model); the rest is shared with the 64-bit toolchain file.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(FENNORY_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
