#!/usr/bin/env bash
# The benchmark: times fennory's walk against the floor walker, bfs, find and
# fd on a generated local tree and on a smaller tree through a simulated file
# server (the tests' file system tests/support/testfs.cpp, FUSE, a set
# delay per request), and
# Fennory.exe under Wine against the minimal Wine walker; measures how soon a
# walk on the share ends once asked to stop. Prints one table per tree with
# medians, ratios, peak memory, then the targets. Exit status 0 when every
# target passed, 1 when one failed, 2 on a usage error, a failed tool or a
# list that differs from the floor walker's.
#
#   bash bench/run.sh [--files 245k|1m] [--tree DEPTH,SUBFOLDERS,FILES]
#                     [--share-tree DEPTH,SUBFOLDERS,FILES] [--delay-ms MS]
#                     [--no-readdirplus] [--no-share] [--sweep]
#                     [--runs N] [--stop-runs N] [--no-wine] [--no-find]
#                     [--fennory PATH] [--floor PATH] [--fennory-exe PATH]
#                     [--wine-walker PATH] [--trees DIR]
#                     [--build DIR] [--build-win DIR] [--wide-subfolders N]
#                     [--big-folder N] [--cpus LIST]
#
# --cpus LIST runs the whole benchmark (the share's server and Wine
# included) on those processors alone (taskset's list, e.g. 0,1): a machine
# of that many cores, on a larger one.
#
# The peak memory of fennory is also measured on one folder of N (default
# 100,000; 0: not measured) subfolders of one file each, and on one folder of
# N (--big-folder, default 1,000,000; 0: not measured) files.
#
# Without paths it builds what it needs with FENNORY_BENCH on: --build
# (default build-bench/) natively and --build-win (default build-bench-win/,
# MinGW-w64) in the checkout. Trees are kept in --trees (default
# $XDG_CACHE_HOME/fennory/bench where XDG_CACHE_HOME is set, otherwise trees/
# in the --build folder) and reused while their parameters stay the same.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5
stop_runs=5
shape=3,12,130
share_shape=3,8,34
delay_ms=1
readdirplus=1
share=1
sweep=
wine=1
use_find=1
fennory= floor= fennory_exe= wine_walker=
wide=100000
big=1000000
trees=${FENNORY_BENCH_TREES:-}
native_dir=$root/build-bench
win_dir=$root/build-bench-win

usage() { sed -n '2,31p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
arguments=("$@")
cpus=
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
    --share-tree) share_shape=${2:?}; shift 2 ;;
    --delay-ms) delay_ms=${2:?}; shift 2 ;;
    --no-readdirplus) readdirplus=; shift ;;
    --no-share) share=; shift ;;
    --sweep) sweep=1; shift ;;
    --runs) runs=${2:?}; shift 2 ;;
    --stop-runs) stop_runs=${2:?}; shift 2 ;;
    --no-wine) wine=; shift ;;
    --no-find) use_find=; shift ;;
    --fennory) fennory=$(realpath "${2:?}"); shift 2 ;;
    --floor) floor=$(realpath "${2:?}"); shift 2 ;;
    --fennory-exe) fennory_exe=$(realpath "${2:?}"); shift 2 ;;
    --wine-walker) wine_walker=$(realpath "${2:?}"); shift 2 ;;
    --trees) trees=${2:?}; shift 2 ;;
    --wide-subfolders) wide=${2:?}; shift 2 ;;
    --big-folder) big=${2:?}; shift 2 ;;
    --build) native_dir=$(realpath -m "${2:?}"); shift 2 ;;
    --build-win) win_dir=$(realpath -m "${2:?}"); shift 2 ;;
    --cpus) cpus=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    *) usage ;;
  esac
done
# The trees are large (a quarter of a million files and more): kept where the
# user keeps caches, or else beside the build they were made by, so that
# removing that build removes them too.
if [[ -z $trees ]]; then
  if [[ -n ${XDG_CACHE_HOME:-} ]]; then trees=$XDG_CACHE_HOME/fennory/bench; else trees=$native_dir/trees; fi
fi
shape_ok() { [[ $1 =~ ^[0-9]+,[0-9]+,[0-9]+$ ]]; }
[[ $runs =~ ^[1-9][0-9]*$ && $wide =~ ^[0-9]+$ && $big =~ ^[0-9]+$ && $stop_runs =~ ^[0-9]+$ && $delay_ms =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
shape_ok "$shape" && shape_ok "$share_shape" || usage

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'bench: %s\n' "$*" >&2; exit 2; }
# Everything this script starts inherits the processors it runs on.
if [[ -n $cpus && ${FENNORY_BENCH_CPUS:-} != "$cpus" ]]; then
  command -v taskset >/dev/null || die "--cpus needs taskset (util-linux)"
  FENNORY_BENCH_CPUS=$cpus exec taskset -c "$cpus" bash "${BASH_SOURCE[0]}" "${arguments[@]}"
fi
# Notes for the report at the end, besides the progress on standard error.
notes=()
note() { notes+=("$*"); say "$*"; }

# ---------------------------------------------------------------------------
# Packages the benchmark alone needs (the test suite does not): libfuse 3 for
# the simulated share, fd. Installed when missing and run as root; otherwise
# what they serve is left out.
bench_packages=(fuse3 libfuse3-dev pkg-config fd-find)
missing_packages() {
  local installed p
  installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${bench_packages[@]}" 2>/dev/null |
    awk '$1 == "installed" { print $2 }' || true)
  for p in "${bench_packages[@]}"; do grep -qx -- "$p" <<<"$installed" || printf '%s ' "$p"; done
}
if command -v dpkg-query >/dev/null; then
  missing=$(missing_packages)
  if [[ -n $missing && $EUID -eq 0 ]]; then
    say "installing $missing"
    # shellcheck disable=SC2086
    { apt-get install -y -q $missing || { apt-get update -q && apt-get install -y -q $missing; }; } \
      >/tmp/fennory-bench-apt.log 2>&1 || say "could not install $missing (see /tmp/fennory-bench-apt.log)"
    missing=$(missing_packages)
  fi
  [[ -z $missing ]] || note "missing packages: $missing(run as root to install them); what needs them is left out"
fi
have_fd=
command -v fdfind >/dev/null && have_fd=1

# ---------------------------------------------------------------------------
# Build what was not given.
targets=(gen_tree walk_driver)
[[ -z $fennory ]] && targets+=(fennory)
[[ -z $floor ]] && targets+=(floor)
say "building natively in $native_dir: ${targets[*]}"
cmake -S "$root" -B "$native_dir" -DCMAKE_BUILD_TYPE=Release -DFENNORY_TESTS=OFF -DFENNORY_BENCH=ON >/dev/null
if grep -q '^FENNORY_FUSE3_FOUND:INTERNAL=1' "$native_dir/CMakeCache.txt"; then
  targets+=(testfs)
elif [[ -n $share ]]; then
  note "libfuse 3 (libfuse3-dev) not found: no simulated share, local figures only"
  share=
fi
cmake --build "$native_dir" -j2 --target "${targets[@]}" >/dev/null
gen_tree=$native_dir/bench/gen_tree
driver=$native_dir/bench/walk_driver
testfs=$native_dir/bench/testfs
fennory=${fennory:-$native_dir/app/fennory}
floor=${floor:-$native_dir/bench/floor}
default_readers=$("$driver" --default-readers)

if [[ -n $wine ]]; then
  targets=()
  [[ -z $fennory_exe ]] && targets+=(fennory)
  [[ -z $wine_walker ]] && targets+=(wine_walker)
  if [[ ${#targets[@]} -gt 0 ]]; then
    say "building for Windows in $win_dir: ${targets[*]}"
    cmake -S "$root" -B "$win_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DFENNORY_TESTS=OFF -DFENNORY_BENCH=ON >/dev/null
    cmake --build "$win_dir" -j2 --target "${targets[@]}" >/dev/null
  fi
  fennory_exe=${fennory_exe:-$win_dir/app/Fennory.exe}
  wine_walker=${wine_walker:-$win_dir/bench/wine_walker.exe}
fi

# ---------------------------------------------------------------------------
# The trees. A marker written after generation tells a complete tree from one
# whose generation was interrupted.
mkdir -p "$trees"
make_tree() { # DEPTH,SUBFOLDERS,FILES -> tree, folders, generated
  local depth subfolders per_folder level=1 i
  IFS=, read -r depth subfolders per_folder <<<"$1"
  tree=$trees/tree-d$depth-s$subfolders-f$per_folder
  folders=0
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
}
if [[ -n $share ]]; then
  make_tree "$share_shape"
  share_source=$tree share_folders=$folders share_generated=$generated
fi
# One folder of N subfolders of one file each (more than gen_tree makes).
wide_tree= wide_generated=
if [[ $wide -gt 0 ]]; then
  wide_tree=$trees/wide-$wide wide_generated=$((wide + 1))  # and the program itself
  if [[ ! -f $wide_tree.complete ]]; then
    say "generating $wide_tree: $wide folders of one file each"
    rm -rf "$wide_tree"
    mkdir -p "$wide_tree"
    python3 -c '
import os, stat, sys
for d in range(int(sys.argv[2])):
    folder = os.path.join(sys.argv[1], "subfolder-%06d" % d)
    os.mkdir(folder)
    os.mknod(os.path.join(folder, "file.txt"), stat.S_IFREG | 0o644)
' "$wide_tree" "$wide"
    touch "$wide_tree.complete"
  else
    say "reusing $wide_tree: $wide folders of one file each"
  fi
fi
# One folder of N files, whose listing the walk holds while it hands the
# files out.
big_tree= big_generated=
if [[ $big -gt 0 ]]; then
  big_tree=$trees/big-$big big_generated=$((big + 1))  # and the program itself
  if [[ ! -f $big_tree.complete ]]; then
    say "generating $big_tree: one folder of $big files"
    rm -rf "$big_tree"
    mkdir -p "$big_tree"
    python3 -c '
import os, stat, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for i in range(int(sys.argv[2])):
    os.mknod("file-%07d.dat" % i, stat.S_IFREG | 0o644, dir_fd=fd)
' "$big_tree" "$big"
    touch "$big_tree.complete"
  else
    say "reusing $big_tree: one folder of $big files"
  fi
fi
make_tree "$shape"

work=$(mktemp -d /tmp/fennory-bench.XXXXXX)
mnt=$work/share
xvfb_pid= server_pid= keeper_pid= share_pid= keep_work=
unmount_share() {
  [[ -n $share_pid ]] || return 0
  if mountpoint -q "$mnt"; then
    # Busy (a tool still in it): detached now, gone when the last user leaves.
    fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null ||
      say "could not unmount $mnt"
  fi
  # Unmounted, the server ends by itself; a signal makes sure.
  for _ in $(seq 20); do kill -0 "$share_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$share_pid" 2>/dev/null || true
  wait "$share_pid" 2>/dev/null || true
  share_pid=
}
cleanup() {
  unmount_share
  rm -f "$tree/fennory" "$tree/Fennory.exe"
  [[ -z $wide_tree ]] || rm -f "$wide_tree/fennory"
  [[ -z $big_tree ]] || rm -f "$big_tree/fennory"
  if [[ -n $keeper_pid ]]; then kill "$keeper_pid" 2>/dev/null || true; fi
  if [[ -n $server_pid ]]; then
    "$root/scripts/wine-run" wineserver -k 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  # Never into a share that is still mounted.
  [[ -n $keep_work ]] || mountpoint -q "$mnt" 2>/dev/null || rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# ---------------------------------------------------------------------------
# The simulated share: the share tree through testfs, mounted in the work
# folder, as a share: each request a round trip, entries and attributes kept
# 1 s, listings with attributes (or with kinds alone). Where FUSE cannot be
# mounted, the local figures still come.
share_options=(--delay-ms "$delay_ms" --cache-s 1)
if [[ -n $share ]]; then
  share_reason=
  if [[ ! -e /dev/fuse ]]; then
    share_reason="no /dev/fuse on this machine"
  elif ! command -v fusermount3 >/dev/null; then
    share_reason="no fusermount3 (package fuse3)"
  else
    mkdir -p "$mnt"
    share_args=("${share_options[@]}")
    if [[ -n $readdirplus ]]; then share_args+=(--readdirplus); else share_args+=(--kinds); fi
    "$testfs" "$share_source" "$mnt" "${share_args[@]}" </dev/null >"$work/share.log" 2>&1 &
    share_pid=$!
    for _ in $(seq 100); do
      mountpoint -q "$mnt" && break
      kill -0 "$share_pid" 2>/dev/null || break
      sleep 0.05
    done
    if ! mountpoint -q "$mnt"; then
      share_reason="mounting failed: $(tr '\n' ' ' <"$work/share.log")"
      unmount_share
    fi
  fi
  if [[ -n $share_reason ]]; then
    note "FUSE cannot be mounted here ($share_reason): no share figures, local figures only"
    share=
  else
    say "share: $share_source on $mnt, $delay_ms ms a request, readdirplus $([[ -n $readdirplus ]] && echo on || echo off)"
  fi
fi

# The programs walk the folder that holds them: both are copied into the
# local tree's root, so every tool sees the same files there.
cp "$fennory" "$tree/fennory"
local_expected=$((generated + 1))
if [[ -n $wine ]]; then
  cp "$fennory_exe" "$tree/Fennory.exe"
  local_expected=$((local_expected + 1))
fi
# On an even second, as every file of the tree: the list shows a file's time
# to the 2 s of its packed form, the floor walker to the second.
touch -m -d "@$((EPOCHSECONDS / 2 * 2))" "$tree/fennory" ${wine:+"$tree/Fennory.exe"}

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
# The tools. A tool runs on one of two trees ("local" or "share") in its own
# empty folder and writes its list there. readers-N is fennory's walk through
# bench/walk_driver.cpp with N reader threads; the program itself runs on
# the local tree only (it lists the folder that holds it).
reader_counts=(0 default)
[[ -n $sweep ]] && reader_counts+=(1 2 4 8 16 32)
walkers=()
for n in "${reader_counts[@]}"; do walkers+=("readers-$n"); done
others=(bfs)
[[ -n $use_find ]] && others+=(find)
[[ -n $have_fd ]] && others+=(fd)
local_tools=(floor fennory "${walkers[@]}" "${others[@]}")
[[ -n $wine ]] && local_tools+=(wine_walker Fennory.exe)
share_tools=(floor "${walkers[@]}" "${others[@]}")

# Folder path with '/', file name, last-write date and time; folders whose
# name begins with a dot are passed over, as the program does. fd prints
# names only; its time filter (true of every file of the tree) makes it read
# every file's time as the others do.
find_args() { find_args=("$1" -name '.*' -type d -prune -o -type f -fprintf list.txt '%h/,%f,%TD %TT\n'); }
fd_args() { fd_args=(-u -t f --changed-before 2200-01-01 . "$1"); }

# The native tools run in the locale whose date text the floor walker writes
# (month/day/year and a 24-hour time); the Wine part's Japanese locale is
# exported for the whole script.
native_locale=(LC_ALL=C.UTF-8 LANG=C.UTF-8)

command_of() { # set tool -> cmd, the command that writes the tool's list in the current folder
  local dir=$tree
  [[ $1 == share ]] && dir=$mnt
  case $2 in
    floor) cmd=(env "${native_locale[@]}" "$floor" "$dir") ;;
    fennory) cmd=(env "${native_locale[@]}" "PATH=$quiet_path" "$tree/fennory") ;;
    readers-*) cmd=(env "${native_locale[@]}" "$driver" "$dir" --readers "${2#readers-}") ;;
    bfs) find_args "$dir"; cmd=(env "${native_locale[@]}" bfs "${find_args[@]}") ;;
    find) find_args "$dir"; cmd=(env "${native_locale[@]}" find "${find_args[@]}") ;;
    fd) fd_args "$dir"; cmd=(env "${native_locale[@]}" sh -c 'exec fdfind "$@" >list.txt' fd "${fd_args[@]}") ;;
    wine_walker) cmd=("$root/scripts/wine-run" "$wine_walker" "$tree_win" FileList.csv) ;;
    Fennory.exe) cmd=(env "PATH=$quiet_path" "$root/scripts/wine-run" "$tree/Fennory.exe") ;;
  esac
}
output_of() { case $1 in bfs | find | fd) echo list.txt ;; *) echo FileList.csv ;; esac; }
# 1 for the tools whose list begins with the header line.
header_of() { case $1 in fennory | readers-* | Fennory.exe) echo 1 ;; *) echo 0 ;; esac; }
label_of() {
  case $1 in
    readers-default) echo "fennory, $default_readers readers (default)" ;;
    readers-1) echo "fennory, 1 reader" ;;
    readers-*) echo "fennory, ${1#readers-} readers" ;;
    wine_walker | Fennory.exe) echo "$1 (Wine)" ;;
    *) echo "$1" ;;
  esac
}

declare -A times cpus mems sizes
# Runs one tool once; with "timed", records its wall time, peak memory and
# output size. Fails loudly when it listed a different number of files, or
# (fennory's lists and the floor walker's own) a list other than the floor
# walker's, byte for byte after the header.
measure() {
  local set=$1 tool=$2 timed=${3:-} dir=$work/out-$1-$2 cmd expected=$local_expected
  [[ $set == share ]] && expected=$share_generated
  command_of "$set" "$tool"
  rm -rf "$dir"
  mkdir -p "$dir"
  local start end status=0
  start=$EPOCHREALTIME
  (cd "$dir" && exec /usr/bin/time -f '%M %U %S' -o "$work/mem" "${cmd[@]}" </dev/null >"$work/stdout" 2>&1) || status=$?
  end=$EPOCHREALTIME
  [[ $status -eq 0 ]] || die "$tool on the $set tree failed (status $status): $(tail -5 "$work/stdout")"
  local file header
  file=$dir/$(output_of "$tool")
  header=$(header_of "$tool")
  [[ -f $file ]] || die "$tool wrote no $(output_of "$tool")"
  local lines
  lines=$(wc -l <"$file")
  lines=$((lines - header))
  [[ $lines -eq $expected ]] ||
    die "$tool listed $lines files on the $set tree, expected $expected"
  local reference=$work/reference-$set.csv
  if [[ $tool == floor && ! -f $reference ]]; then
    cp "$file" "$reference"
  elif [[ $tool == floor || $tool == fennory || $tool == readers-* ]]; then
    if ! tail -n +$((header + 1)) "$file" | cmp -s - "$reference"; then
      keep_work=1
      die "$tool on the $set tree wrote another list than the floor walker: $file (the floor walker's: $reference)"
    fi
  fi
  if [[ -n $timed ]]; then
    local key="$set $tool"
    times[$key]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') "
    local mem user sys
    read -r mem user sys < <(tail -1 "$work/mem")
    mems[$key]+="$mem "
    cpus[$key]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') "
    sizes[$key]=$(stat -c %s "$file")
  fi
}

declare -A load
time_set() { # set tool...
  local set=$1 r k tool
  shift
  local tools=("$@")
  say "$set tree: warming the cache, one untimed run of each tool"
  for tool in "${tools[@]}"; do measure "$set" "$tool"; done
  load[$set]=$(cut -d' ' -f1 /proc/loadavg)
  say "$set tree: $runs runs of each tool, alternating"
  for ((r = 0; r < runs; r++)); do
    # Each round starts with another tool, so no tool always runs right
    # after the same one.
    for ((k = 0; k < ${#tools[@]}; k++)); do
      measure "$set" "${tools[$(((k + r) % ${#tools[@]}))]}" timed
    done
    printf '.' >&2
  done
  printf '\n' >&2
  load[$set]+=" / $(cut -d' ' -f1 /proc/loadavg)"
}

time_set local "${local_tools[@]}"
[[ -n $share ]] && time_set share "${share_tools[@]}"

# How soon the walk ends once asked to stop: on the share, at half its files,
# the driver raises SIGINT (as Ctrl+C does; the walk turns it into EAbort)
# and prints the milliseconds from the request to Execute's return.
# peak_runs WHAT TREE FILES: $runs runs of fennory on TREE, which must list
# FILES files, each after a run of the floor walker; sets peak_mems (the
# runs' peaks, KiB), peak_size (the list's bytes) and peak_times (the wall
# times of fennory's runs, '|', those of the floor walker's, s).
peak_runs() {
  local what=$1 tree=$2 files=$3 r lines start fennory_times= floor_times=
  peak_mems= peak_size=
  say "$what: $runs runs of fennory and of the floor walker"
  cp "$fennory" "$tree/fennory"
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/out-peak"
    mkdir -p "$work/out-peak"
    start=$EPOCHREALTIME
    (cd "$work/out-peak" && exec env "${native_locale[@]}" "$floor" "$tree" >/dev/null 2>&1) ||
      die "the floor walker on $what failed"
    floor_times+="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }') "
    rm -rf "$work/out-peak"
    mkdir -p "$work/out-peak"
    start=$EPOCHREALTIME
    (cd "$work/out-peak" && exec /usr/bin/time -f '%M' -o "$work/mem" \
      env "${native_locale[@]}" "PATH=$quiet_path" "$tree/fennory" </dev/null >"$work/stdout" 2>&1) ||
      die "fennory on $what failed: $(tail -5 "$work/stdout")"
    fennory_times+="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }') "
    lines=$(($(wc -l <"$work/out-peak/FileList.csv") - 1))
    [[ $lines -eq $files ]] || die "fennory listed $lines files on $what, expected $files"
    peak_mems+="$(tail -1 "$work/mem") "
    peak_size=$(stat -c %s "$work/out-peak/FileList.csv")
  done
  rm -f "$tree/fennory"
  peak_times="$fennory_times|$floor_times"
}
# The peak memory on one folder of many subfolders, where each subfolder
# costs the walk a record until it is read, and on one folder of many files,
# whose listing the walk holds while the list grows.
wide_mems= wide_size= wide_times= big_mems= big_size= big_times=
if [[ -n $wide_tree ]]; then
  peak_runs "one folder of $wide subfolders" "$wide_tree" "$wide_generated"
  wide_mems=$peak_mems wide_size=$peak_size wide_times=$peak_times
fi
if [[ -n $big_tree ]]; then
  peak_runs "one folder of $big files" "$big_tree" "$big_generated"
  big_mems=$peak_mems big_size=$peak_size big_times=$peak_times
fi

declare -A stops=()
if [[ -n $share && $stop_runs -gt 0 ]]; then
  say "share tree: $stop_runs stops of each walk at file $((share_generated / 2))"
  for ((r = 0; r < stop_runs; r++)); do
    for n in 0 default; do
      out=$(cd "$work" && env "${native_locale[@]}" "$driver" "$mnt" --readers "$n" --stop-at $((share_generated / 2))) ||
        die "the stopped walk with $n readers failed"
      stops[$n]+="${out#stop_ms } "
    done
  done
fi

# How soon the walk ends once asked to stop while a reader waits on a folder
# of a share that stopped answering (testfs --hang-open, whose hung request
# lets go of a caller that any signal interrupts, --intr): a tree of a folder
# of files beside the hung folder, the stop request 300 ms after the start.
hung_stops= hung_exits=
if [[ -n $share && $stop_runs -gt 0 ]]; then
  hung_source=$work/hung-source hung_mnt=$work/hung-share
  mkdir -p "$hung_source/files" "$hung_source/hung" "$hung_mnt"
  (cd "$hung_source/files" && seq -f 'f%04g.dat' 1 500 | xargs touch)
  "$testfs" "$hung_source" "$hung_mnt" "${share_options[@]}" --readdirplus --hang-open hung --intr \
    </dev/null >"$work/hung.log" 2>&1 &
  hung_pid=$!
  for _ in $(seq 100); do mountpoint -q "$hung_mnt" && break; sleep 0.05; done
  if mountpoint -q "$hung_mnt"; then
    say "hung share: $stop_runs stops of the walk 300 ms after its start"
    for ((r = 0; r < stop_runs; r++)); do
      began=$(date +%s%N)
      out=$(cd "$work" && timeout -s KILL 60 env "${native_locale[@]}" "$driver" "$hung_mnt" --readers default \
        --stop-after-ms 300) || die "the stopped walk on the hung share failed or did not end"
      hung_stops+="${out#stop_ms } "
      # Until the process has ended, its blocked reader too.
      hung_exits+="$(awk -v ns=$(($(date +%s%N) - began)) 'BEGIN { printf "%.1f", ns / 1e6 - 300 }') "
    done
    fusermount3 -u "$hung_mnt" 2>/dev/null || fusermount3 -u -z "$hung_mnt" 2>/dev/null || true
  else
    note "the hung share could not be mounted: $(tr '\n' ' ' <"$work/hung.log")"
  fi
  kill "$hung_pid" 2>/dev/null || true
  wait "$hung_pid" 2>/dev/null || true
fi

# The server reports the requests it served when it ends.
share_served=
if [[ -n $share ]]; then
  unmount_share
  share_served=$(grep '^testfs: served' "$work/share.log" | sed 's/^testfs: served //' || true)
fi

# ---------------------------------------------------------------------------
# The tables.
stat_of() { # "t1 t2 ..." -> "median min max"
  tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.3f %.3f %.3f", m, v[1], v[NR] }'
}
max_of() { tr ' ' '\n' <<<"$1" | grep . | sort -n | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
declare -A median

table() { # set title tool...
  local set=$1 title=$2 tool med min max cpu base label
  shift 2
  for tool in "$@"; do read -r median["$set $tool"] _ _ <<<"$(stat_of "${times[$set $tool]}")"; done
  echo
  echo "$title; $runs runs each"
  echo "Load average (1 min) before/after timing: ${load[$set]} ($(nproc) cores)"
  if awk -v l="${load[$set]}" -v n="$(nproc)" 'BEGIN { split(l, v, " / "); exit !(v[1] > n / 2 || v[2] > n / 2) }'; then
    echo "WARNING: other work was running on the machine; the wall times are disturbed (compare cpu s)"
  fi
  printf '%-32s %9s %18s %8s %8s %7s %10s %13s\n' tool "median s" "ratio" "min s" "max s" "cpu s" "peak KiB" "output bytes"
  for tool in "$@"; do
    read -r med min max <<<"$(stat_of "${times[$set $tool]}")"
    base=floor label="x floor"
    [[ $tool == wine_walker || $tool == Fennory.exe ]] && base=wine_walker label="x wine_walker"
    read -r cpu _ _ <<<"$(stat_of "${cpus[$set $tool]}")"
    printf '%-32s %9s %18s %8s %8s %7s %10s %13s\n' "$(label_of "$tool")" "$med" \
      "$(ratio "$med" "${median[$set $base]}") $label" "$min" "$max" "$cpu" "$(max_of "${mems[$set $tool]}")" \
      "${sizes[$set $tool]}"
  done
}

table local "Local tree: $tree ($folders folders, $local_expected files incl. the copied programs), warm cache" \
  "${local_tools[@]}"
if [[ -n $share ]]; then
  table share "Share: $share_source ($share_folders folders, $share_generated files) through testfs,\
 $delay_ms ms a request, readdirplus $([[ -n $readdirplus ]] && echo on || echo off)" "${share_tools[@]}"
  [[ -z $share_served ]] || echo "Requests the share served in this invocation: $share_served"
fi
if [[ ${#stops[@]} -gt 0 ]]; then
  echo
  echo "Stop on the share at file $((share_generated / 2)) (SIGINT) until Execute returns, $stop_runs runs:"
  for n in 0 default; do
    read -r med min max <<<"$(stat_of "${stops[$n]}")"
    printf '  %-32s median %8.1f ms   min %8.1f ms   max %8.1f ms\n' "$(label_of "readers-$n")" "$med" "$min" "$max"
  done
fi
if [[ -n $hung_stops ]]; then
  read -r med min max <<<"$(stat_of "$hung_stops")"
  echo
  echo "Stop on a share that stopped answering (a reader waits on it), SIGINT 300 ms after the start, until"
  echo "Execute returns, $stop_runs runs:"
  printf '  %-32s median %8.1f ms   min %8.1f ms   max %8.1f ms\n' "$(label_of readers-default)" "$med" "$min" "$max"
  read -r med min max <<<"$(stat_of "$hung_exits")"
  printf '  %-32s median %8.1f ms   min %8.1f ms   max %8.1f ms\n' "until the process has ended" "$med" "$min" "$max"
fi
if [[ -n $wine ]]; then
  echo
  echo "Under Wine, directory reads from threads of one process are serialised by a process-wide lock in"
  echo "Wine's own NtQueryDirectoryFile: reader threads are expected to gain nothing there (and lose nothing)."
  echo "Real Windows has no such lock."
fi
for times in "one folder of $wide subfolders:$wide_times" "one folder of $big files:$big_times"; do
  times_of=${times#*:}
  [[ -n $times_of ]] || continue
  read -r fast _ <<<"$(stat_of "${times_of%|*}")"
  read -r slow _ <<<"$(stat_of "${times_of#*|}")"
  [[ -n ${shown_wide:-} ]] || { echo; shown_wide=1; }
  printf '%s, median of %s runs: fennory %.3f s, floor %.3f s, %s x floor\n' "${times%%:*}" "$runs" "$fast" "$slow" "$(ratio "$fast" "$slow")"
done
for n in "${notes[@]}"; do echo "NOTE: $n"; done

failed=
verdict() { # condition-as-awk, text
  if awk "BEGIN { exit !($1) }"; then echo "PASS  $2"; else echo "FAIL  $2"; failed=1; fi
}
echo
echo "Targets:"
m() { echo "${median[$1]}"; }
# On two processors (or one) the program has the processors the floor
# walker has and one more: its local walk must be that much nearer half the
# floor walker's, the share and Wine as near the floor as on many.
local_target=0.70 share_target=0.15 wine_target=1.10
if [[ $(nproc) -le 2 ]]; then local_target=0.55 share_target=0.10 wine_target=1.05; fi
verdict "$(m 'local fennory') <= $local_target * $(m 'local floor')" \
  "fennory <= $local_target x floor on the local tree ($(nproc) processors): $(ratio "$(m 'local fennory')" "$(m 'local floor')") x"
for other in "${others[@]}"; do
  verdict "$(m 'local fennory') < $(m "local $other")" \
    "fennory faster than $other on the local tree: $(m 'local fennory') s vs $(m "local $other") s"
done
if [[ -n $share ]]; then
  fast='share readers-default'
  verdict "$(m "$fast") <= $share_target * $(m 'share floor')" \
    "fennory <= $share_target x floor on the share: $(ratio "$(m "$fast")" "$(m 'share floor')") x"
  for other in "${others[@]}"; do
    verdict "$(m "$fast") < $(m "share $other")" \
      "fennory faster than $other on the share: $(m "$fast") s vs $(m "share $other") s"
  done
  if [[ -n ${stops[default]:-} ]]; then
    read -r med _ max <<<"$(stat_of "${stops[default]}")"
    verdict "$med < 100" "stop on the share until Execute returns < 100 ms: median $med ms (max $max ms)"
  fi
  if [[ -n $hung_exits ]]; then
    read -r med _ max <<<"$(stat_of "$hung_exits")"
    verdict "$max <= 1000" "stop on a hung share until the process has ended <= 1 s: max $max ms (median $med ms)"
  fi
fi
if [[ -n $wine ]]; then
  verdict "$(m 'local Fennory.exe') <= $wine_target * $(m 'local wine_walker')" \
    "Fennory.exe <= $wine_target x wine_walker: $(ratio "$(m 'local Fennory.exe')" "$(m 'local wine_walker')") x"
fi
for tool in fennory Fennory.exe; do
  [[ -n ${sizes[local $tool]:-} ]] || continue
  peak=$(max_of "${mems[local $tool]}")
  limit=$(((2 * sizes[local $tool] + 16 * 1048576) / 1024))
  verdict "$peak <= $limit" "peak memory of $tool <= 2 x FileList.csv + 16 MiB: $peak KiB (limit $limit KiB)"
done
if [[ -n $wide_mems ]]; then
  peak=$(max_of "$wide_mems")
  limit=$(((2 * wide_size + 16 * 1048576) / 1024))
  verdict "$peak <= $limit" \
    "peak memory of fennory, one folder of $wide subfolders, <= 2 x FileList.csv + 16 MiB: $peak KiB (limit $limit KiB; runs: $wide_mems)"
fi
if [[ -n $big_mems ]]; then
  peak=$(max_of "$big_mems")
  limit=$(((2 * big_size + 16 * 1048576) / 1024))
  verdict "$peak <= $limit" \
    "peak memory of fennory, one folder of $big files, <= 2 x FileList.csv + 16 MiB: $peak KiB (limit $limit KiB; runs: $big_mems)"
fi
[[ -z $failed ]]
