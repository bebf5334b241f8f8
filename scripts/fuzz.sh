#!/usr/bin/env bash
# One stage: builds the mask fuzzer (clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for a fixed number
# of inputs (bounded in time too) over a scratch copy of the committed seed
# corpus, which is never grown here. A number of inputs, not of seconds, so
# that a run beside other stages fuzzes as much as a run alone. Fails on any
# crash, sanitizer report or difference between the matcher and its model.
# The last line printed is the summary.
#
#   scripts/fuzz.sh [INPUTS]   (default 3,000,000, about a minute on one core;
#                               also FENNORY_FUZZ_INPUTS)
# Environment: FENNORY_FUZZ_BUILD_DIR (default build-fuzz/),
# FENNORY_FUZZ_SECONDS (the bound in time, default 600).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${FENNORY_FUZZ_BUILD_DIR:-$root/build-fuzz}
inputs=${1:-${FENNORY_FUZZ_INPUTS:-3000000}}
seconds=${FENNORY_FUZZ_SECONDS:-600}

summary() {
  echo "fuzz: $*"
}

if ! command -v clang++ >/dev/null; then
  summary "FAILED (clang++ not found)"
  exit 1
fi

mkdir -p "$build_dir"
log=$build_dir/fennory-fuzz-build.log
if ! { cmake -S "$root/fuzz" -B "$build_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build_dir" -j2; } >"$log" 2>&1; then
  tail -60 "$log"
  summary "FAILED (build, see $log)"
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/corpus" "$scratch/artifacts"
cp "$root"/fuzz/corpus/* "$scratch/corpus/"

run_log=$build_dir/fennory-fuzz-run.log
start=$SECONDS
# halt_on_error: the first report ends the run; a leak is a failure too.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:print_stacktrace=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build_dir/mask_fuzzer" -runs="$inputs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$root/fuzz/mask.dict" -artifact_prefix="$scratch/artifacts/" -print_final_stats=1 \
    "$scratch/corpus" >"$run_log" 2>&1
status=$?

runs=$(grep -oE '^Done [0-9]+ runs' "$run_log" | grep -oE '[0-9]+' || true)
artifacts=$(ls "$scratch/artifacts")
if [[ $status -ne 0 || -n $artifacts ]]; then
  grep -E -A12 'DIFFERENCE|ERROR:|runtime error|the model is wrong' "$run_log" | head -80
  mkdir -p "$build_dir/artifacts"
  for a in $artifacts; do
    cp "$scratch/artifacts/$a" "$build_dir/artifacts/"
    echo "input kept: $build_dir/artifacts/$a ($(od -An -c "$scratch/artifacts/$a" | tr -s ' ' | head -c 200))"
  done
  summary "FAILED (status $status after ${runs:-?} runs; log: $run_log)"
  exit 1
fi
if [[ ${runs:-0} -lt $inputs ]]; then
  summary "FAILED (only ${runs:-?} of $inputs inputs within the bound of $seconds s; log: $run_log)"
  exit 1
fi
summary "passed: $runs inputs in $((SECONDS - start)) s, no crash, no difference"
