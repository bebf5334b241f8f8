#!/usr/bin/env bash
# The test command: installs what is missing (as root), then runs every
# stage, each a script of its own, in two lanes side by side on the two
# cores:
#   native:  (once the packages of the native build are there) the native
#            build and its suite;
#   Windows: MinGW-w64, then the Windows build while the other packages
#            install and Wine makes its prefix, the build's static linking,
#            its suite under Wine in the Japanese locale (code page 932) on a
#            virtual display, then the Windows packages (the 32-bit build,
#            both ZIPs) and their tests;
# and after that each lane takes the next of the stages that either can run,
# in this order, until none is left: the native suite again with
# AddressSanitizer and UndefinedBehaviorSanitizer, the mask fuzzer (three
# million inputs in two processes, half a minute), the tests of the walk, the
# platform layer and the faults with ThreadSanitizer. So neither lane idles
# while the other has work left: the Windows suite mostly waits on Wine and
# its windows, the native stages beside it keep the cores busy; the last
# stage runs its tests two at a time, so that it can use both cores once the
# other lane is done.
# The native lane prints as it goes, the Windows lane when it is done. Every
# stage runs even after an earlier one failed; the exit status is non-zero
# when anything failed. The last line printed is "N passed, N failed",
# summed over the suites and the checks of their own by count_results.py.
#
# Environment: FENNORY_BUILD_DIR, FENNORY_WIN_BUILD_DIR,
# FENNORY_WIN32_BUILD_DIR, FENNORY_ASAN_BUILD_DIR, FENNORY_TSAN_BUILD_DIR,
# FENNORY_FUZZ_BUILD_DIR (build folders), WINEPREFIX (default ~/.wine),
# FENNORY_WIN_JOBS (parallel Wine tests), FENNORY_FUZZ_INPUTS, TMPDIR (where
# the tests make their files; default a new folder in /dev/shm, see below).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scripts=$root/scripts
native_dir=${FENNORY_BUILD_DIR:-$root/build}
win_dir=${FENNORY_WIN_BUILD_DIR:-$root/build-win}
# The tools install-deps.sh installs come first: a Python version manager's
# shim in front of Debian's python3 costs seconds at each of its many starts.
export PATH=/usr/bin:$PATH

logs=$(mktemp -d /tmp/fennory-test.XXXXXX)
# The tests make and remove more than a million files in all, in their own
# temporary folders: on a memory file system where there is one with room
# (4 GiB free), which makes and removes them with less work than a disk.
scratch=
if [[ -z ${TMPDIR:-} ]] && [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]] &&
   (($(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') > 4 * 1024 * 1024)) &&
   scratch=$(mktemp -d /dev/shm/fennory-test.XXXXXX); then
  chmod 1777 "$scratch"  # as /tmp: unprivileged runs make folders there too
  export TMPDIR=$scratch
fi
trap 'rm -rf "$logs" ${scratch:+"$scratch"}' EXIT
results=$logs/results
: >"$results"

# stage LABEL COMMAND...: one stage, timed; a failure is noted in $logs.
stage() {
  local label=$1 start=$SECONDS status
  shift
  echo "== $label =="
  "$@"
  status=$?
  echo "== $label: $((SECONDS - start)) s$( ((status == 0)) || echo ", FAILED") =="
  ((status == 0)) || echo "$label" >>"$logs/failed"
  return "$status"
}

count_stage() { # count_stage LABEL COMMAND...: a stage that is one check
  local label=$1
  shift
  "$@"
  python3 "$scripts/count_results.py" stage "$label" $? "$results"
}

native_lane() {
  if stage "native build ($native_dir)" bash "$scripts/build.sh" "$native_dir"; then
    stage "native suite" bash "$scripts/run-suite.sh" "native suite" "$results" 2 "$native_dir"
  else
    python3 "$scripts/count_results.py" stage "native build" 1 "$results"
  fi
  shared_stages
}

windows_lane() {
  # MinGW-w64 first: the Windows build runs while Wine and the rest install,
  # and while Wine makes its prefix the first time.
  deps "MinGW-w64" package
  stage "Windows build ($win_dir, MinGW-w64)" \
    bash "$scripts/build.sh" "$win_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" &
  local build=$!
  deps "all packages"
  touch "$logs/all-packages"
  "$scripts/wine-run" wineboot -i >/dev/null 2>&1 </dev/null
  "$scripts/wine-run" wineserver -w
  if wait "$build"; then
    stage "Windows static linking" bash "$scripts/check-static.sh" "$win_dir" "$results"
    stage "Windows suite under Wine (code page 932)" bash "$scripts/windows-suite.sh" "$win_dir" "$results"
    stage "Windows packages and their tests" bash "$scripts/package-suite.sh" "$win_dir" "$results" \
      "${FENNORY_WIN32_BUILD_DIR:-$(dirname "$win_dir")/build-win32}"
  else
    python3 "$scripts/count_results.py" stage "Windows build" 1 "$results"
  fi
  shared_stages
}

# The stages either lane can run, each once, by the lane that claims it
# first (mkdir is atomic). They need the native build's packages only, but
# the fuzzer's clang comes with the other packages.
shared_stages() {
  if claim asan; then
    stage "native suite with address and undefined-behaviour sanitizers" \
      bash "$scripts/sanitize.sh" address "$results"
  fi
  if claim fuzzing; then
    [[ -e $logs/all-packages ]] ||
      python3 "$scripts/../tests/support/wait_for.py" exists "$logs/all-packages" --pid "$windows_pid" \
        --timeout 1800
    fuzzing
  fi
  if claim tsan; then
    stage "walk, platform and fault tests with the thread sanitizer" \
      bash "$scripts/sanitize.sh" thread "$results"
  fi
}
fuzzing() { stage "fuzzing the mask matcher" count_stage "mask fuzzer" bash "$scripts/fuzz.sh"; }
claim() { mkdir "$logs/claimed-$1" 2>/dev/null; }

# deps LABEL [native|package]: as root installs what is missing (all of it,
# or the part install-deps.sh names so); as another user only checks.
deps() {
  stage "packages: $1" bash "$scripts/install-deps.sh" ${2:-} ||
    printf '%s\t0\t1\t0\n' "packages: $1" >>"$results"
}

start=$SECONDS
deps "native build" native
windows_lane >"$logs/windows.log" 2>&1 </dev/null &
windows_pid=$!
native_lane
wait "$windows_pid"
cat "$logs/windows.log"
echo "== done in $((SECONDS - start)) s =="
[[ -s $logs/failed ]] && echo "failed: $(paste -sd';' "$logs/failed" | sed 's/;/; /g')"
python3 "$scripts/count_results.py" total "$results" && [[ ! -s $logs/failed ]]
