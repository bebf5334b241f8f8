#!/usr/bin/env bash
# One stage: configures and builds the native build with AddressSanitizer and
# UndefinedBehaviorSanitizer (-DFENNORY_SANITIZE=ON) in build-asan/ and runs
# its whole test suite with CTest. Any sanitizer report ends the process it
# happens in with an error, so it fails its test. The last line printed is
# the summary.
#
# Environment: FENNORY_ASAN_BUILD_DIR (default build-asan/).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${FENNORY_ASAN_BUILD_DIR:-$root/build-asan}

summary() {
  echo "sanitize: $*"
}

mkdir -p "$build_dir"
log=$build_dir/fennory-sanitize-build.log
if ! { cmake -S "$root" -B "$build_dir" -DFENNORY_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build_dir" -j2; } >"$log" 2>&1; then
  grep -vE '^\[ *[0-9]+%\] (Building|Linking|Built)' "$log" | tail -80
  summary "FAILED (build, see $log)"
  exit 1
fi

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

# Every report also goes to a file of its own, so that one from a process
# whose failure a test expects (an error run of the program) is not lost.
reports_dir=$build_dir/sanitizer-reports
rm -rf "$reports_dir"
mkdir -p "$reports_dir"
chmod 1777 "$reports_dir"  # unprivileged runs write here too
export ASAN_OPTIONS="log_path=$reports_dir/asan:halt_on_error=1:abort_on_error=0:detect_leaks=$detect_leaks:print_stacktrace=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$reports_dir/ubsan:halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="print_suppressions=0"

xml=$build_dir/Testing/fennory-junit.xml
rm -f "$xml"
ctest_log=$build_dir/fennory-sanitize-ctest.log
(cd "$build_dir" && ctest --output-on-failure -j2 --timeout 600 --output-junit "$xml" </dev/null) \
  2>&1 | tee "$ctest_log" | grep -vE '^ *([0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|Start +[0-9]+: )'
status=${PIPESTATUS[0]}

# A report that a test swallowed still counts.
reports=$(find "$reports_dir" -type f | wc -l)
for report in $(find "$reports_dir" -type f | head -5); do
  echo "---- $report"
  head -60 "$report"
done
tests=$(grep -m1 -oE 'tests="[0-9]+"' "$xml" 2>/dev/null | grep -oE '[0-9]+' || echo '?')
failures=$(grep -m1 -oE 'failures="[0-9]+"' "$xml" 2>/dev/null | grep -oE '[0-9]+' || echo '?')
leaks=$([[ $detect_leaks == 1 ]] && echo "leaks checked" || echo "leaks not checked (LeakSanitizer cannot run here)")
if [[ $status -ne 0 || $reports -ne 0 ]]; then
  summary "FAILED ($failures of $tests tests failed, $reports sanitizer reports in $reports_dir; $leaks; log: $ctest_log)"
  exit 1
fi
summary "passed: $tests tests with address and undefined-behaviour sanitizers, no report; $leaks"
