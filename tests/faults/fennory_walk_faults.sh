#!/bin/bash
# The walk's own limits on the real native program, one case per call:
#   fennory_walk_faults.sh PROGRAM CASE
# Cases: memory-limit, descriptor-shortage, moved-tree, wide-subfolders.
#
# A run short of memory or descriptors of its own either lists the whole
# tree (status 0, nothing said) or fails (status 1, the error report, the
# old list kept, nothing opened): never an abort, never a list with files
# missing. Exit status 77 means the case cannot run here (skipped).
set -euo pipefail

program=$1 case_name=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_fixture.sh"
fixture_begin "$case_name" native
export TZ=UTC

# The wrapper that starts the program with only the standard streams open
# (whatever the test runner passed on), then the limit of descriptors $1.
only_std_streams='for fd in $(ls /proc/$$/fd); do ((fd > 2)) && eval "exec $fd>&-"; done; ulimit -n "$0" && '

# 10,200 files in 200 folders beside the program.
make_tree() {
  install_program "$root"
  make_folders_of_files "$root" 200 51 'folder-%03d' 'file-%02d.dat'
  expect_files "$root" >"$work/expected"
}

# check_whole_or_failed WHAT: the run listed everything with status 0 and
# said nothing, or it failed with status 1 and the error report, keeping the
# old list. WHAT names the run in a failure.
check_whole_or_failed() {
  local what=$1
  case $status in
    0)
      [[ ! -s $work/stderr ]] || fail "$what: status 0 with error output: $(head -c 1000 "$work/stderr")"
      check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
      ;;
    1)
      grep -q '^Fennory: .' "$work/stderr" || fail "$what: status 1 without an error report: $(head -c 1000 "$work/stderr")"
      cmp -s "$cwd/FileList.csv" "$work/old-list" || fail "$what: the old FileList.csv was changed"
      check_only "$cwd" FileList.csv
      ;;
    *) fail "$what: exit status $status: $(head -c 1000 "$work/stderr")" ;;
  esac
  printf '%s: status %s\n' "$what" "$status"
}

# The address space: from too small for a reader thread to enough for all.
case_memory_limit() {
  sanitized && skip "a sanitizer's runtime needs more address space than any of these limits"
  make_tree
  local limit
  for limit in 8000 12000 16000 24000 32000 48000 64000 96000; do
    put_old_list
    : >"$shell_log"
    run_program "$cwd" bash -c 'ulimit -v "$0" && exec "$@"' "$limit"
    check_whole_or_failed "ulimit -v $limit"
  done
}

# Descriptors: 4 in all (the standard streams and one), and 64 of which the
# starter passes 56 on: the budget counts what is open, not the limit. The
# second must cope and list everything.
case_descriptor_shortage() {
  make_tree
  # (An address or undefined-behaviour sanitizer's runtime needs
  # descriptors of its own to report anything.)
  if ! sanitized || LC_ALL=C grep -qa -e __tsan_init "$program"; then
    put_old_list
    run_program "$cwd" bash -c "$only_std_streams"'exec "$@"' 4
    check_whole_or_failed "ulimit -n 4"
  fi
  # (The undefined-behaviour sanitizer checks an object's type through a
  # pipe of its own, one for each check, and takes a failure to open one for
  # a wrong type: readers starting side by side while the walk holds its
  # budget can each want one, so a sanitizer build is passed 8 descriptors
  # fewer.)
  local run inherited=56
  ! sanitized || inherited=48
  for run in 1 2 3; do
    put_old_list
    run_program "$cwd" bash -c "$only_std_streams"'for fd in $(seq 3 $((2 + $1))); do eval "exec $fd</dev/null"; done && shift && exec "$@"' 64 "$inherited"
    [[ $status -eq 0 ]] || fail "$inherited of 64 descriptors inherited, run $run: status $status: $(head -c 1000 "$work/stderr")"
    check_whole_or_failed "$inherited of 64 descriptors inherited, run $run"
  done
}

# A tree 40 folders deep walked with 24 descriptors (folders are closed and
# opened again), while the program's own folder is moved away under it once
# the walk has opened the 13th level: the walk keeps to the folder it
# started in, and lists every file of it.
case_moved_tree() {
  local parent=$work/parent
  root=$parent/root
  mkdir -p "$root"
  install_program "$root"
  python3 -c '
import os, stat, sys
path = sys.argv[1]
for level in range(40):
    path = os.path.join(path, "level-%02d" % level)
    os.mkdir(path)
    for side in range(2):
        os.mkdir(os.path.join(path, "side-%d" % side))
        os.mknod(os.path.join(path, "side-%d" % side, "s.dat"), stat.S_IFREG | 0o644)
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    for i in range(500):
        os.mknod("file-%03d.dat" % i, stat.S_IFREG | 0o644, dir_fd=fd)
    os.close(fd)
 ' "$root"
  expect_files "$root" >"$work/expected"
  local third=$root
  for level in $(seq -f '%02g' 0 12); do third+=/level-$level; done
  # Moves the parent as soon as the walk opens the 13th level (inotify).
  python3 -c '
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(0)
IN_OPEN = 0x20
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), IN_OPEN) < 0:
    sys.exit(2)
open(sys.argv[4], "w").close()
import select
if not select.select([fd], [], [], 60)[0]:
    sys.exit(1)
os.rename(sys.argv[2], sys.argv[3])
 ' "$third" "$parent" "$work/moved" "$work/watching" &
  local mover=$!
  background_pids+=("$mover")
  python3 "$waiter" exists "$work/watching" --pid "$mover" --timeout 20 || fail "the mover did not start"
  run_program "$cwd" bash -c "$only_std_streams"'exec "$@"' 24
  python3 "$waiter" ended "$mover" --timeout 10 || kill "$mover" 2>/dev/null || true
  wait "$mover" || fail "the folder was not moved during the walk"
  mv "$work/moved" "$parent"
  check_success
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# One folder of 30,000 subfolders of one file each: the walk's memory stays
# in proportion to the list (peak at most twice the list and 16 MiB). The
# benchmark measures the same shape with 100,000.
case_wide_subfolders() {
  sanitized && skip "a sanitizer's memory is its own"
  [[ -x /usr/bin/time ]] || skip "no /usr/bin/time"
  install_program "$root"
  python3 -c '
import os, stat, sys
for d in range(30000):
    folder = os.path.join(sys.argv[1], "subfolder-%06d" % d)
    os.mkdir(folder)
    os.mknod(os.path.join(folder, "file.txt"), stat.S_IFREG | 0o644)
 ' "$root"
  expect_files "$root" >"$work/expected"
  run_program "$cwd" /usr/bin/time -o "$work/peak" -f %M
  check_success
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
  local peak list bound
  peak=$(($(tail -n 1 "$work/peak") * 1024))
  list=$(stat -c %s "$cwd/FileList.csv")
  bound=$((2 * list + 16 * 1024 * 1024))
  echo "peak $peak bytes for a list of $list bytes (bound $bound)"
  ((peak <= bound)) || fail "peak memory $peak bytes, more than $bound for a list of $list bytes"
}

case $case_name in
  memory-limit) case_memory_limit ;;
  descriptor-shortage) case_descriptor_shortage ;;
  moved-tree) case_moved_tree ;;
  wide-subfolders) case_wide_subfolders ;;
  *) fail "unknown case" ;;
esac
echo "PASS [$case_name]"
