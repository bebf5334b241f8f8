#!/usr/bin/env bash
# One stage: the native suite built with sanitizers, then run with CTest.
#   sanitize.sh [address|thread] [RESULTS]
# address (the default): AddressSanitizer and UndefinedBehaviorSanitizer
#   (-DFENNORY_SANITIZE=ON) in build-asan/, the whole native suite.
# thread: ThreadSanitizer in build-tsan/, the tests of the walk and of the
#   platform layer and the fault cases of the real program (the code that
#   runs threads, and the program under load).
# Any sanitizer report ends the process it happens in with an error, so it
# fails its test; a report that a test swallowed (an error run of the
# program) fails the stage too. The suite is counted by count_results.py
# into RESULTS (default "-": none). The last line printed is the summary.
#
# Environment: FENNORY_ASAN_BUILD_DIR (default build-asan/),
# FENNORY_TSAN_BUILD_DIR (default build-tsan/).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scripts=$root/scripts
kind=${1:-address}
results=${2:--}

# Optimised for a short build with line numbers in the reports.
flags='-O1 -g1 -DNDEBUG -fno-omit-frame-pointer'
case $kind in
  address)
    name="address and undefined-behaviour sanitizers"
    build_dir=${FENNORY_ASAN_BUILD_DIR:-$root/build-asan}
    cmake_args=(-DFENNORY_SANITIZE=ON)
    ctest_args=()
    targets=()
    suite_dirs=("$build_dir")
    ;;
  thread)
    name="thread sanitizer"
    build_dir=${FENNORY_TSAN_BUILD_DIR:-$root/build-tsan}
    cmake_args=("-DCMAKE_C_FLAGS=-fsanitize=thread" "-DCMAKE_CXX_FLAGS=-fsanitize=thread"
                "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread")
    # testfs: the file system of the fault tests that need one.
    targets=(--target findfile_test --target platform_test --target platform_named_test
             --target platform_generic_posix_test --target fennory --target testfs)
    suite_dirs=("$build_dir/tests/findfile" "$build_dir/tests/platform" "$build_dir/tests/faults")
    # ThreadSanitizer takes over every signal handler of the program: a
    # stop signal whose handler raises it again does not end the process,
    # and an ignored SIGXFSZ still ends it. The tests of those signals run
    # in the other two native suites.
    ctest_args=(-E 'fennory_fault_save_size_limit')
    export GTEST_FILTER='-*RunKilledDuringTheSaveLeavesNothingBehind*'
    ;;
  *)
    echo "usage: sanitize.sh [address|thread] [RESULTS]" >&2
    exit 2
    ;;
esac

summary() {
  echo "sanitize ($kind): $*"
}

# Each test program runs its cases in one process: a sanitized start and
# its leak check at the end cost about a tenth of a second each.
if ! bash "$scripts/build.sh" "${targets[@]}" "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" \
       -DFENNORY_GTEST_PER_PROGRAM=ON "${cmake_args[@]}"; then
  python3 "$scripts/count_results.py" stage "$name build" 1 "$results"
  summary "FAILED (build)"
  exit 1
fi

# Every report also goes to a file of its own, so that one from a process
# whose failure a test expects (an error run of the program) is not lost.
reports_dir=$build_dir/sanitizer-reports
rm -rf "$reports_dir"
mkdir -p "$reports_dir"
chmod 1777 "$reports_dir"  # unprivileged runs write here too

leaks=
if [[ $kind == address ]]; then
  # Leaks are checked where LeakSanitizer can work (it needs to stop the
  # process's threads, which some sandboxes forbid): a probe that leaks on
  # purpose must be caught.
  detect_leaks=0
  probe=$build_dir/fennory-lsan-probe
  if printf '%s\n' '#include <stdlib.h>' 'int main(void) { void* volatile p = malloc(7); p = 0; return 0; }' |
       cc -x c -fsanitize=address -o "$probe" - 2>/dev/null &&
     grep -q 'ERROR: LeakSanitizer: detected memory leaks' <<<"$(ASAN_OPTIONS=detect_leaks=1 "$probe" 2>&1)"; then
    detect_leaks=1
  fi
  leaks=$([[ $detect_leaks == 1 ]] && echo "; leaks checked" ||
    echo "; leaks not checked (LeakSanitizer cannot run here)")
  export ASAN_OPTIONS="log_path=$reports_dir/asan:halt_on_error=1:abort_on_error=0:detect_leaks=$detect_leaks:print_stacktrace=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  export UBSAN_OPTIONS="log_path=$reports_dir/ubsan:halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="print_suppressions=0"
else
  export TSAN_OPTIONS="log_path=$reports_dir/tsan:halt_on_error=1:exitcode=66:second_deadlock_stack=1"
fi

FENNORY_TEST_TIMEOUT=600 bash "$scripts/run-suite.sh" "$name" "$results" 2 "${suite_dirs[@]}" -- \
  "${ctest_args[@]}"
status=$?

# A report that a test swallowed still counts.
reports=$(find "$reports_dir" -type f | wc -l)
for report in $(find "$reports_dir" -type f | head -5); do
  echo "---- $report"
  head -60 "$report"
done
if ((reports != 0)); then
  python3 "$scripts/count_results.py" stage "$name reports" 1 "$results"
fi
if [[ $status -ne 0 || $reports -ne 0 ]]; then
  summary "FAILED ($reports sanitizer reports in $reports_dir$leaks)"
  exit 1
fi
summary "passed with no report$leaks"
