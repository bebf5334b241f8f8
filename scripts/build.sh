#!/usr/bin/env bash
# One job: configures and builds one build folder, with the configure and
# build output in logs of that folder; shows the compiler's warnings, or the
# end of the log when it fails.
#   build.sh [--target NAME]... DIR [CMAKE_ARG...]
# Environment: FENNORY_JOBS (parallel compiles, default 2).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
targets=()
while [[ ${1:-} == --target ]]; do
  targets+=(--target "$2")
  shift 2
done
dir=${1:?usage: build.sh [--target NAME]... DIR [CMAKE_ARG...]}
shift

# logged LOG COMMAND...: COMMAND's output in LOG; its warnings shown, or the
# end of LOG without the progress lines when it fails.
logged() {
  local log=$1
  shift
  if "$@" >"$log" 2>&1; then
    grep -E 'warning:' "$log" | head -50
    return 0
  fi
  grep -vE '^\[ *[0-9]+%\] (Building|Linking|Built)' "$log" | tail -150
  echo "build.sh: failed: $* (log: $log)"
  return 1
}

mkdir -p "$dir"
# Ninja where it is there: it starts the compiles with less work than make.
# A folder configured before keeps its generator.
generator=()
[[ -f $dir/CMakeCache.txt ]] || ! command -v ninja >/dev/null || generator=(-G Ninja)
logged "$dir/fennory-configure.log" cmake -S "$root" -B "$dir" "${generator[@]}" "$@" &&
  logged "$dir/fennory-build.log" cmake --build "$dir" -j"${FENNORY_JOBS:-2}" "${targets[@]}"
