#!/usr/bin/env bash
# The run command. Installs what is missing (as root), builds the native
# program and runs it from the caller's current directory: it lists every
# file below the folder holding the program file and writes FileList.csv
# into the current directory. Exits with the program's status.
#
# Environment: FENNORY_BUILD_DIR (build folder, default build/).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${FENNORY_BUILD_DIR:-$root/build}

# Only what the native build needs.
bash "$root/scripts/install-deps.sh" native

log=$build_dir/fennory-run-build.log
mkdir -p "$build_dir"
if ! { cmake -S "$root" -B "$build_dir" && cmake --build "$build_dir" --target fennory -j2; } >"$log" 2>&1; then
  tail -100 "$log" >&2
  echo "run: the build failed (log: $log)" >&2
  exit 1
fi

program=$(find "$build_dir" -type f -name fennory -perm -u+x -not -path '*/CMakeFiles/*' | head -1)
[[ -n $program ]] || { echo "run: no program 'fennory' in $build_dir" >&2; exit 1; }

echo "run: $program (lists the files below $(dirname "$program"))"
status=0
"$program" || status=$?
if [[ -f FileList.csv ]]; then
  echo "run: FileList.csv is $(pwd)/FileList.csv"
fi
exit "$status"
