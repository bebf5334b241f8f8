# What the two MinGW-w64 toolchain files share (posix threads model), for
# the target that the including file names in FENNORY_MINGW_PREFIX and
# CMAKE_SYSTEM_PROCESSOR. Test programs run under Wine through
# scripts/wine-run, in the Japanese locale that gives the ANSI code page 932.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${FENNORY_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FENNORY_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FENNORY_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FENNORY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(FENNORY_SCRIPTS_DIR "${CMAKE_CURRENT_LIST_DIR}/../scripts" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${FENNORY_SCRIPTS_DIR}/wine-run")
