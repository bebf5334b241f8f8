#!/usr/bin/env bash
# The test command. Installs what is missing (as root), builds the native
# build (build/) and the Windows build (build-win/, MinGW-w64), and runs both
# suites: natively, and under Wine in the Japanese locale (code page 932) on
# a virtual X display; then the native suites once more with sanitizers, and
# the mask matcher's fuzzer for a minute. Every stage runs even after an earlier one failed; the
# exit status is non-zero when anything failed. The last line printed is
# "N passed, N failed", summed over the suites.
#
# Environment: FENNORY_BUILD_DIR, FENNORY_WIN_BUILD_DIR (build folders),
# WINEPREFIX (default ~/.wine), FENNORY_WIN_JOBS (parallel Wine tests).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scripts=$root/scripts
native_dir=${FENNORY_BUILD_DIR:-$root/build}
win_dir=${FENNORY_WIN_BUILD_DIR:-$root/build-win}
jobs=2
# The Windows tests share one Wine session and open windows and message
# boxes: one at a time (measured: 26 s against 15-18 s with two).
win_jobs=${FENNORY_WIN_JOBS:-1}
# A hung test fails on its own instead of stalling the run.
test_timeout=300

total_passed=0
total_failed=0
failed_stages=()

fail_stage() { failed_stages+=("$1"); echo "!! $1 FAILED"; }

# Runs a command with its output in a log; shows the warnings, or everything
# on failure.
logged() {
  local log=$1; shift
  if "$@" >"$log" 2>&1; then
    grep -E 'warning:' "$log" | head -50
    return 0
  fi
  grep -vE '^\[ *[0-9]+%\] (Building|Linking|Built)' "$log" | tail -150
  return 1
}

build() { # build <dir> [cmake args...]
  local dir=$1; shift
  mkdir -p "$dir"
  logged "$dir/fennory-configure.log" cmake -S "$root" -B "$dir" "$@" &&
    logged "$dir/fennory-build.log" cmake --build "$dir" -j"$jobs"
}

# Counts one suite from CTest's JUnit report (run with untruncated output)
# and adds it to the totals. A CTest test that ran a gtest program counts as
# its gtest cases, from the program's "[ RUN ]", "[ OK ]", "[ FAILED ]" and
# "[ SKIPPED ]" lines; any other test counts as one.
count_junit='
  { sub(/\r$/, "") }
  /<testcase / {
    tests++; runs = ok = bad = skip = 0
    status = $0; sub(/.*status="/, "", status); sub(/".*/, "", status)
    next
  }
  /\[ RUN      \] / { runs++ }
  /\[       OK \] .*\([0-9]+ ms\)$/ { ok++ }
  /\[  FAILED  \] .*\([0-9]+ ms\)$/ { bad++ }
  /\[  SKIPPED \] .*\([0-9]+ ms\)$/ { skip++ }
  /<\/testcase>/ {
    if (runs > 0) {
      programs++; cases += runs; passed += ok; skipped += skip
      failed += bad; if (status == "fail" && bad == 0) failed++
    } else if (status == "run") passed++
    else if (status == "fail") failed++
    else skipped++
  }
  END { print tests + 0, programs + 0, cases + 0, passed + 0, failed + 0, skipped + 0 }'

count_suite() { # count_suite <label> <junit.xml> <ctest status>
  local label=$1 xml=$2 status=$3 tests programs cases passed failed skipped
  if [[ ! -s $xml ]]; then
    echo "$label: no test report"
    total_failed=$((total_failed + 1))
    return 1
  fi
  read -r tests programs cases passed failed skipped < <(awk "$count_junit" "$xml")
  # A test CTest could not run is a failure too.
  ((status != 0 && failed == 0)) && failed=1
  echo "$label: $cases gtest cases in $programs CTest tests, $((tests - programs)) other CTest tests;" \
    "$passed passed, $failed failed, $skipped skipped"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  ((status == 0 && failed == 0))
}

# ctest with a JUnit report that keeps each test's whole output. Its "Start"
# lines and the dot padding of its result lines are left out of the log.
run_ctest() { # run_ctest <build dir> <jobs> [ctest args...]
  local dir=$1 j=$2; shift 2
  rm -f "$dir/Testing/fennory-junit.xml"
  (cd "$dir" && ctest --output-on-failure -j"$j" --timeout "$test_timeout" \
    --test-output-size-passed 10000000 --test-output-size-failed 10000000 \
    --output-junit "$dir/Testing/fennory-junit.xml" "$@" </dev/null) |
    sed -uE -e '/^ +Start +[0-9]+: /d' -e '/^ *[0-9]+\/[0-9]+ Test +#/s/ \.{3,}/ /'
  return "${PIPESTATUS[0]}"
}

stage_deps() {
  echo "== dependencies =="
  # As root this installs what is missing; as another user it only checks.
  bash "$scripts/install-deps.sh" || fail_stage "dependencies"
}

stage_native() {
  echo "== native build ($native_dir) =="
  if ! build "$native_dir"; then
    fail_stage "native build"
    return
  fi
  echo "== native suite =="
  run_ctest "$native_dir" "$jobs"
  count_suite "native suite" "$native_dir/Testing/fennory-junit.xml" $? || fail_stage "native suite"
}

stage_windows() {
  echo "== Windows build ($win_dir, MinGW-w64) =="
  if ! build "$win_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"; then
    fail_stage "Windows build"
    return
  fi
  # Each program must start without the MinGW runtime DLLs beside it.
  local exe dlls bad=0
  while IFS= read -r exe; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | grep -oiE 'DLL Name: lib[^ ]+' || true)
    [[ -z $dlls ]] || { echo "$exe needs: $dlls"; bad=1; }
  done < <(find "$win_dir" -name '*.exe' -not -path '*/CMakeFiles/*')
  [[ $bad == 0 ]] || fail_stage "Windows static linking"
  # A probe of the ANSI code page the Wine session will give the tests.
  printf '%s\n' '__declspec(dllimport) unsigned __stdcall GetACP(void);' \
    'int printf(const char *, ...);' 'int main(void) { printf("%u\n", GetACP()); return 0; }' |
    x86_64-w64-mingw32-gcc-posix -x c -o "$win_dir/fennory-getacp.exe" - ||
    fail_stage "GetACP probe"

  echo "== Windows suite under Wine (code page 932) =="
  rm -f "$win_dir/Testing/fennory-junit.xml"
  xvfb-run -a -s '-screen 0 1280x1024x24' \
    env FENNORY_WIN_BUILD_DIR="$win_dir" bash "$scripts/test.sh" --windows-suite-on-display
  count_suite "Windows suite" "$win_dir/Testing/fennory-junit.xml" $? || fail_stage "Windows suite"
}

# The Windows suite proper: test.sh runs itself with
# --windows-suite-on-display under xvfb-run, so that the Wine session, its one
# persistent wineserver and every test program share one X display.
windows_suite_on_display() {
  own_server=
  stop_server() {
    if [[ -n $own_server ]]; then
      "$scripts/wine-run" wineserver -k 2>/dev/null
      wait "$own_server" 2>/dev/null
    fi
  }
  trap stop_server EXIT
  trap 'exit 130' INT TERM
  # One wineserver for the whole run makes each Wine start fast. When one
  # already serves this prefix, use it and leave it running.
  "$scripts/wine-run" wineserver -f -p </dev/null &
  own_server=$!
  sleep 0.5
  kill -0 "$own_server" 2>/dev/null || own_server=
  # Creates the prefix the first time. Every time, it also starts Wine's
  # session processes here, with their output going nowhere: started from
  # inside CTest they would hold its output pipes open.
  if ! "$scripts/wine-run" wineboot -i >"$win_dir/wineboot.log" 2>&1 </dev/null; then
    cat "$win_dir/wineboot.log"
    echo "wineboot failed"
    exit 1
  fi
  acp=$("$scripts/wine-run" "$win_dir/fennory-getacp.exe" </dev/null | tr -d '\r')
  echo "GetACP() under Wine: ${acp:-(no answer)}"
  if [[ $acp != 932 ]]; then
    echo "The Windows suite needs code page 932 (locale ja_JP.UTF-8); stopping."
    exit 1
  fi
  run_ctest "$win_dir" "$win_jobs"
}

# The native suites again, built with the address and undefined-behaviour
# sanitizers: any report fails the stage.
stage_sanitize() {
  echo "== native suites with sanitizers (build-asan) =="
  bash "$scripts/sanitize.sh" || fail_stage "sanitizers"
}

# The mask matcher against its model, for a bounded time.
stage_fuzz() {
  echo "== fuzzing the mask matcher =="
  bash "$scripts/fuzz.sh" || fail_stage "fuzzing"
}

main() {
  local start=$SECONDS
  stage_deps
  stage_native
  stage_sanitize
  stage_fuzz
  stage_windows
  echo "== done in $((SECONDS - start)) s =="
  if ((${#failed_stages[@]})); then
    echo "failed: ${failed_stages[*]}"
  fi
  echo "$total_passed passed, $total_failed failed"
  ((${#failed_stages[@]} == 0))
}

if [[ ${1:-} == --windows-suite-on-display ]]; then
  windows_suite_on_display
else
  main
fi
