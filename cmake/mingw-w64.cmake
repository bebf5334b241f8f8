# Cross-building the 64-bit Windows programs with MinGW-w64 (posix threads
# model); the rest is shared with the 32-bit toolchain file.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FENNORY_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
