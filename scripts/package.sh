#!/usr/bin/env bash
# The package command. Installs what is missing (as root), builds the program
# of both Windows builds where it is not up to date (a build folder is
# configured the first time only), with its debug information apart, and has
# CPack make two ZIPs for each:
#   build-win/Fennory-<version>-win64.zip     (64-bit, x86_64-w64-mingw32)
#   build-win32/Fennory-<version>-win32.zip   (32-bit, i686-w64-mingw32)
# Each holds Fennory.exe, the guide README.txt and LICENSE.txt; beside each,
# Fennory-<version>-ARCH-debug.zip holds Fennory.exe.debug, the debug
# information of that program. The same commit gives the same bytes
# (package/CMakeLists.txt says how).
#
# Environment: FENNORY_WIN_BUILD_DIR, FENNORY_WIN32_BUILD_DIR (build
# folders), FENNORY_JOBS (parallel compiles, default 2), SOURCE_DATE_EPOCH
# (the time of every entry; default: the time of the commit).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scripts=$root/scripts
win64_dir=${FENNORY_WIN_BUILD_DIR:-$root/build-win}
win32_dir=${FENNORY_WIN32_BUILD_DIR:-$root/build-win32}

bash "$scripts/install-deps.sh" package

# program DIR TOOLCHAIN [CMAKE_ARG...]: the program of one Windows build as
# shipped and its debug file, up to date; the folder configured only when it
# has never been.
program() {
  local dir=$1 toolchain=$2
  shift 2
  if [[ -f $dir/CMakeCache.txt ]]; then
    local log=$dir/fennory-package-build.log
    cmake --build "$dir" -j"${FENNORY_JOBS:-2}" --target fennory_shipped >"$log" 2>&1 ||
      { tail -100 "$log"; echo "package: the build of $dir failed (log: $log)"; return 1; }
  else
    bash "$scripts/build.sh" --target fennory_shipped "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" "$@"
  fi
}

# pack DIR: the ZIPs of one build, by CPack; prints their paths.
pack() {
  local dir=$1 log=$1/fennory-cpack.log
  if ! (cd "$dir" && cpack -G ZIP) >"$log" 2>&1; then
    cat "$log"
    echo "package: cpack failed in $dir (log: $log)"
    return 1
  fi
  sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$log"
}

program "$win64_dir" mingw-w64.cmake
# The 32-bit build is there for its program only: no test programs.
program "$win32_dir" mingw-w64-i686.cmake -DFENNORY_TESTS=OFF
pack "$win64_dir"
pack "$win32_dir"
