#!/usr/bin/env bash
# One stage: the Windows packages and their tests, after the Windows build
# and its suite. Builds the program of the 32-bit build (its own folder,
# default build-win32 beside WIN64_BUILD_DIR), has CPack make both ZIPs
# (scripts/package.sh), checks that the 32-bit program needs no MinGW DLL
# (check-static.sh), and runs the tests of tests/package (their CTest
# project is configured in package-tests/ of the 32-bit build folder) in one
# Wine session (windows-suite.sh). Counted by count_results.py into RESULTS
# (default "-": none).
#   package-suite.sh WIN64_BUILD_DIR [RESULTS [WIN32_BUILD_DIR]]
# Environment: WINEPREFIX (default ~/.wine), FENNORY_JOBS.
set -uo pipefail

scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$scripts")
win64_dir=$(cd "${1:?usage: package-suite.sh WIN64_BUILD_DIR [RESULTS [WIN32_BUILD_DIR]]}" && pwd)
results=${2:--}
win32_dir=${3:-$(dirname "$win64_dir")/build-win32}
mkdir -p "$win32_dir" && win32_dir=$(cd "$win32_dir" && pwd)
tests_dir=$win32_dir/package-tests

if ! FENNORY_WIN_BUILD_DIR=$win64_dir FENNORY_WIN32_BUILD_DIR=$win32_dir bash "$scripts/package.sh"; then
  python3 "$scripts/count_results.py" stage "Windows packages" 1 "$results"
  exit 1
fi
status=0
bash "$scripts/check-static.sh" "$win32_dir" "$results" || status=1
log=$win32_dir/fennory-package-tests-configure.log
if ! cmake -S "$root/tests/package" -B "$tests_dir" -DFENNORY_WIN64_BUILD_DIR="$win64_dir" \
     -DFENNORY_WIN32_BUILD_DIR="$win32_dir" >"$log" 2>&1; then
  cat "$log"
  python3 "$scripts/count_results.py" stage "package tests" 1 "$results"
  exit 1
fi
FENNORY_SUITE_LABEL="package suite" bash "$scripts/windows-suite.sh" "$tests_dir" "$results" || status=1
exit "$status"
