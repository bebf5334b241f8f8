#!/usr/bin/env bash
# One stage: builds the mask fuzzer (clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for a fixed number
# of inputs (bounded in time too) over a scratch copy of the committed seed
# corpus, which is never grown here. A number of inputs, not of seconds, so
# that a run beside other stages fuzzes as much as a run alone. The inputs
# are shared out among fuzzing processes side by side, each with a seed of
# its own, which all read and add to the scratch corpus. Fails on any crash,
# sanitizer report or difference between the matcher and its model.
# The last line printed is the summary.
#
#   scripts/fuzz.sh [INPUTS]   (default 3,000,000, about half a minute in two
#                               processes; also FENNORY_FUZZ_INPUTS)
# Environment: FENNORY_FUZZ_BUILD_DIR (default build-fuzz/),
# FENNORY_FUZZ_SECONDS (the bound in time, default 600),
# FENNORY_FUZZ_WORKERS (processes side by side, default 2).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${FENNORY_FUZZ_BUILD_DIR:-$root/build-fuzz}
inputs=${1:-${FENNORY_FUZZ_INPUTS:-3000000}}
seconds=${FENNORY_FUZZ_SECONDS:-600}
workers=${FENNORY_FUZZ_WORKERS:-2}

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
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:print_stacktrace=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
pids=() logs=()
for ((worker = 1; worker <= workers; worker++)); do
  logs+=("$run_log.$worker")
  # The inputs shared out: the first workers take one more where they do
  # not divide evenly.
  "$build_dir/mask_fuzzer" -runs=$((inputs / workers + (worker <= inputs % workers))) -seed="$worker" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$root/fuzz/mask.dict" -artifact_prefix="$scratch/artifacts/" -print_final_stats=1 \
    "$scratch/corpus" >"${logs[-1]}" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=$?
done
cat "${logs[@]}" >"$run_log"
rm -f "${logs[@]}"

runs=$(grep -E '^Done [0-9]+ runs' "$run_log" | awk '{ n += $2 } END { if (NR) print n }')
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
