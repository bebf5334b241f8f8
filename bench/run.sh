#!/usr/bin/env bash
# The benchmark: times fennory against the floor walker, bfs and find, and
# Fennory.exe under Wine against the minimal Wine walker, on one generated
# tree, and prints one table with the medians, ratios, peak memory and the
# three targets. Exit status 0 when every target passed, 1 when one failed,
# 2 on a usage error or when the tools disagree on the number of files.
#
#   bash bench/run.sh [--files 245k|1m] [--tree DEPTH,SUBFOLDERS,FILES]
#                     [--runs N] [--no-wine] [--no-find]
#                     [--fennory PATH] [--floor PATH] [--fennory-exe PATH]
#                     [--wine-walker PATH] [--trees DIR]
#
# Without paths it builds what it needs: build-bench/ (native) and
# build-bench-win/ (MinGW-w64) in the checkout. Trees are kept in --trees
# (default /work/bench-trees) and reused while their parameters stay the same.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5
shape=3,12,130
wine=1
use_find=1
fennory= floor= fennory_exe= wine_walker=
trees=${FENNORY_BENCH_TREES:-/work/bench-trees}

usage() { sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [[ $# -gt 0 ]]; do
  case $1 in
    --files)
      case ${2:-} in
        245k | default) shape=3,12,130 ;;
        1m) shape=4,12,44 ;;
        *) usage ;;
      esac
      shift 2 ;;
    --tree) shape=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --no-wine) wine=; shift ;;
    --no-find) use_find=; shift ;;
    --fennory) fennory=$(realpath "${2:?}"); shift 2 ;;
    --floor) floor=$(realpath "${2:?}"); shift 2 ;;
    --fennory-exe) fennory_exe=$(realpath "${2:?}"); shift 2 ;;
    --wine-walker) wine_walker=$(realpath "${2:?}"); shift 2 ;;
    --trees) trees=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    *) usage ;;
  esac
done
IFS=, read -r depth subfolders per_folder <<<"$shape"
[[ $runs =~ ^[1-9][0-9]*$ && $depth =~ ^[0-9]+$ && $subfolders =~ ^[0-9]+$ && $per_folder =~ ^[0-9]+$ ]] || usage

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'bench: %s\n' "$*" >&2; exit 2; }

# ---------------------------------------------------------------------------
# Build what was not given.
native_dir=$root/build-bench
win_dir=$root/build-bench-win
targets=(gen_tree)
[[ -z $fennory ]] && targets+=(fennory)
[[ -z $floor ]] && targets+=(floor)
say "building natively: ${targets[*]}"
if [[ ! -f $native_dir/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$native_dir" -DCMAKE_BUILD_TYPE=Release -DFENNORY_TESTS=OFF >/dev/null
fi
cmake --build "$native_dir" -j2 --target "${targets[@]}" >/dev/null
gen_tree=$native_dir/bench/gen_tree
fennory=${fennory:-$native_dir/app/fennory}
floor=${floor:-$native_dir/bench/floor}

if [[ -n $wine ]]; then
  targets=()
  [[ -z $fennory_exe ]] && targets+=(fennory)
  [[ -z $wine_walker ]] && targets+=(wine_walker)
  if [[ ${#targets[@]} -gt 0 ]]; then
    say "building for Windows: ${targets[*]}"
    if [[ ! -f $win_dir/CMakeCache.txt ]]; then
      cmake -S "$root" -B "$win_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DFENNORY_TESTS=OFF >/dev/null
    fi
    cmake --build "$win_dir" -j2 --target "${targets[@]}" >/dev/null
  fi
  fennory_exe=${fennory_exe:-$win_dir/app/Fennory.exe}
  wine_walker=${wine_walker:-$win_dir/bench/wine_walker.exe}
fi

# ---------------------------------------------------------------------------
# The tree. A marker written after generation tells a complete tree from one
# whose generation was interrupted.
mkdir -p "$trees"
tree=$trees/tree-d$depth-s$subfolders-f$per_folder
folders=0 level=1
for ((i = 0; i <= depth; i++)); do folders=$((folders + level)); level=$((level * subfolders)); done
generated=$((folders * per_folder))
if [[ ! -f $tree.complete ]]; then
  say "generating $tree: $folders folders, $generated files"
  rm -rf "$tree"
  "$gen_tree" "$tree" "$depth" "$subfolders" "$per_folder" >/dev/null
  touch "$tree.complete"
else
  say "reusing $tree: $folders folders, $generated files"
fi

work=$(mktemp -d /tmp/fennory-bench.XXXXXX)
xvfb_pid= server_pid= keeper_pid=
cleanup() {
  rm -f "$tree/fennory" "$tree/Fennory.exe"
  if [[ -n $keeper_pid ]]; then kill "$keeper_pid" 2>/dev/null || true; fi
  if [[ -n $server_pid ]]; then
    "$root/scripts/wine-run" wineserver -k 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The programs walk the folder that holds them: both are copied into the
# tree's root, so every tool sees the same files.
cp "$fennory" "$tree/fennory"
expected=$((generated + 1))
if [[ -n $wine ]]; then
  cp "$fennory_exe" "$tree/Fennory.exe"
  expected=$((expected + 1))
fi

# fennory asks xdg-open to show its list without waiting for it: a no-op
# xdg-open first on PATH keeps anything from opening.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
quiet_path=$work/bin:$PATH

# ---------------------------------------------------------------------------
# Wine: its own prefix, one persistent wineserver, one X display and one
# desktop process for the whole run, so that none of their start-ups is
# timed.
if [[ -n $wine ]]; then
  # scripts/wine-run sets the rest of Wine's environment.
  export WINEPREFIX=${FENNORY_BENCH_WINEPREFIX:-$trees/wineprefix}
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
  [[ -s $work/display ]] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(head -1 "$work/display")
  "$root/scripts/wine-run" wineserver -f -p </dev/null >/dev/null 2>&1 &
  server_pid=$!
  sleep 0.5
  kill -0 "$server_pid" 2>/dev/null || die "wineserver did not start for $WINEPREFIX (one already running?)"
  say "wine prefix $WINEPREFIX on display $DISPLAY"
  "$root/scripts/wine-run" wineboot -i >"$work/wineboot.log" 2>&1 </dev/null ||
    die "wineboot failed: $(cat "$work/wineboot.log")"
  # Xvfb runs no window manager. A window that Wine lets a window manager
  # manage waits 2 s for it when the window goes away; unmanaged windows do
  # not wait.
  "$root/scripts/wine-run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  # The desktop process (explorer.exe /desktop) starts with the first window
  # of a session and ends about a second after the last one. A window kept
  # open for the whole run holds it, as the desktop always runs on Windows.
  "$root/scripts/wine-run" notepad </dev/null >/dev/null 2>&1 &
  keeper_pid=$!
  for _ in $(seq 100); do pgrep -f -x 'C:\\windows\\system32\\explorer.exe /desktop' >/dev/null && break; sleep 0.1; done
  tree_win="Z:${tree//\//\\}"
fi

# ---------------------------------------------------------------------------
# The tools. Each runs in its own empty folder and writes its list there.
tools=(floor fennory bfs)
[[ -n $use_find ]] && tools+=(find)
[[ -n $wine ]] && tools+=(wine_walker Fennory.exe)
declare -A kind=([floor]=native [fennory]=native [bfs]=native [find]=native
  [wine_walker]=wine [Fennory.exe]=wine)
declare -A header=([fennory]=1 [Fennory.exe]=1)
declare -A output=([floor]=FileList.csv [fennory]=FileList.csv [bfs]=list.txt [find]=list.txt
  [wine_walker]=FileList.csv [Fennory.exe]=FileList.csv)

# Folder path with '/', file name, last-write date and time; folders whose
# name begins with a dot are passed over, as the program does.
find_args=("$tree" -name '.*' -type d -prune -o -type f -fprintf list.txt '%h/,%f,%TD %TT\n')

# The native tools run in the locale whose date text the floor walker writes
# (month/day/year and a 24-hour time); the Wine part's Japanese locale is
# exported for the whole script.
native_locale=(LC_ALL=C.UTF-8 LANG=C.UTF-8)

command_of() { # tool -> cmd, the command that writes the tool's list in the current folder
  case $1 in
    floor) cmd=(env "${native_locale[@]}" "$floor" "$tree") ;;
    fennory) cmd=(env "${native_locale[@]}" "PATH=$quiet_path" "$tree/fennory") ;;
    bfs) cmd=(env "${native_locale[@]}" bfs "${find_args[@]}") ;;
    find) cmd=(env "${native_locale[@]}" find "${find_args[@]}") ;;
    wine_walker) cmd=("$root/scripts/wine-run" "$wine_walker" "$tree_win" FileList.csv) ;;
    Fennory.exe) cmd=(env "PATH=$quiet_path" "$root/scripts/wine-run" "$tree/Fennory.exe") ;;
  esac
}

declare -A times cpus mems sizes
# Runs one tool once; with "timed", records its wall time, peak memory and
# output size. Fails loudly when it listed a different number of files.
measure() {
  local tool=$1 timed=${2:-} dir=$work/out-$1 cmd
  command_of "$tool"
  rm -rf "$dir"
  mkdir -p "$dir"
  local start end status=0
  start=$EPOCHREALTIME
  (cd "$dir" && exec /usr/bin/time -f '%M %U %S' -o "$work/mem" "${cmd[@]}" </dev/null >"$work/stdout" 2>&1) || status=$?
  end=$EPOCHREALTIME
  [[ $status -eq 0 ]] || die "$tool failed (status $status): $(tail -5 "$work/stdout")"
  local file=$dir/${output[$tool]}
  [[ -f $file ]] || die "$tool wrote no ${output[$tool]}"
  local lines
  lines=$(wc -l <"$file")
  lines=$((lines - ${header[$tool]:-0}))
  [[ $lines -eq $expected ]] ||
    die "$tool listed $lines files, expected $expected (the tree's $generated files and the copied programs)"
  if [[ -n $timed ]]; then
    times[$tool]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') "
    local mem user sys
    read -r mem user sys < <(tail -1 "$work/mem")
    mems[$tool]+="$mem "
    cpus[$tool]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') "
    sizes[$tool]=$(stat -c %s "$file")
  fi
}

say "warming the cache: one untimed run of each tool"
for tool in "${tools[@]}"; do measure "$tool"; done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
say "timing: $runs runs of each tool, alternating"
for ((r = 0; r < runs; r++)); do
  # Each round starts with another tool, so no tool always runs right after
  # the same one.
  for ((k = 0; k < ${#tools[@]}; k++)); do
    tool=${tools[$(((k + r) % ${#tools[@]}))]}
    measure "$tool" timed
  done
  printf '.' >&2
done
printf '\n' >&2
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------------------
# The table.
stat_of() { # "t1 t2 ..." -> "median min max"
  tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.3f %.3f %.3f", m, v[1], v[NR] }'
}
max_of() { tr ' ' '\n' <<<"$1" | grep . | sort -n | tail -1; }
declare -A median
for tool in "${tools[@]}"; do read -r median[$tool] _ _ <<<"$(stat_of "${times[$tool]}")"; done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo
echo "Tree: $tree ($folders folders, $expected files incl. the copied programs); $runs runs each"
echo "Load average before/after timing: $load_before / $load_after ($(nproc) cores)"
if awk -v a="${load_before%% *}" -v b="${load_after%% *}" -v n="$(nproc)" 'BEGIN { exit !(a > n / 2 || b > n / 2) }'; then
  echo "WARNING: other work was running on the machine; the wall times are disturbed (compare cpu s)"
fi
printf '%-20s %9s %18s %8s %8s %7s %10s %13s\n' tool "median s" "ratio" "min s" "max s" "cpu s" "peak KiB" "output bytes"
for tool in "${tools[@]}"; do
  read -r med min max <<<"$(stat_of "${times[$tool]}")"
  if [[ ${kind[$tool]} == native ]]; then
    base=floor label="x floor"
  else
    base=wine_walker label="x wine_walker"
  fi
  name=$tool
  [[ ${kind[$tool]} == wine ]] && name="$tool (Wine)"
  read -r cpu _ _ <<<"$(stat_of "${cpus[$tool]}")"
  printf '%-20s %9s %18s %8s %8s %7s %10s %13s\n' "$name" "$med" "$(ratio "$med" "${median[$base]}") $label" \
    "$min" "$max" "$cpu" "$(max_of "${mems[$tool]}")" "${sizes[$tool]}"
done

failed=
verdict() { # condition-as-awk, text
  if awk "BEGIN { exit !($1) }"; then echo "PASS  $2"; else echo "FAIL  $2"; failed=1; fi
}
echo
echo "Targets:"
verdict "${median[fennory]} <= 1.25 * ${median[floor]}" \
  "fennory <= 1.25 x floor: $(ratio "${median[fennory]}" "${median[floor]}") x"
verdict "${median[fennory]} < ${median[bfs]}" \
  "fennory faster than bfs: ${median[fennory]} s vs ${median[bfs]} s"
if [[ -n $wine ]]; then
  verdict "${median[Fennory.exe]} <= 1.25 * ${median[wine_walker]}" \
    "Fennory.exe <= 1.25 x wine_walker: $(ratio "${median[Fennory.exe]}" "${median[wine_walker]}") x"
fi
for tool in fennory Fennory.exe; do
  [[ -n ${sizes[$tool]:-} ]] || continue
  peak=$(max_of "${mems[$tool]}")
  limit=$(((2 * sizes[$tool] + 16 * 1048576) / 1024))
  verdict "$peak <= $limit" "peak memory of $tool <= 2 x FileList.csv + 16 MiB: $peak KiB (limit $limit KiB)"
done
[[ -z $failed ]]
