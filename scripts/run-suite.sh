#!/usr/bin/env bash
# One job: runs one suite with CTest and counts it. The suite is the tests
# CTest finds in each DIR (a build folder, or a folder of one for part of its
# tests), run with a JUnit report that keeps each test's whole output; the
# counts go through scripts/count_results.py, into RESULTS ("-": none).
#   run-suite.sh LABEL RESULTS JOBS DIR... [-- CTEST_ARG...]
# CTest's "Start" lines and the dot padding of its result lines are left out.
# Exits non-zero when anything failed.
# Environment: FENNORY_TEST_TIMEOUT (seconds per test, default 300).
set -uo pipefail

scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
label=$1 results=$2 jobs=$3
shift 3
dirs=()
while (($#)) && [[ $1 != -- ]]; do
  dirs+=("$1")
  shift
done
[[ ${1:-} == -- ]] && shift

status=0 reports=()
for dir in "${dirs[@]}"; do
  report=$dir/Testing/fennory-junit.xml
  rm -f "$report"
  mkdir -p "$dir/Testing"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout "${FENNORY_TEST_TIMEOUT:-300}" \
    --test-output-size-passed 10000000 --test-output-size-failed 10000000 \
    --output-junit "$report" "$@" </dev/null) |
    sed -uE -e '/^ +Start +[0-9]+: /d' -e '/^ *[0-9]+\/[0-9]+ Test +#/s/ \.{3,}/ /'
  ((PIPESTATUS[0] == 0)) || status=1
  reports+=("$report")
done
python3 "$scripts/count_results.py" suite "$label" "$status" "$results" "${reports[@]}"
