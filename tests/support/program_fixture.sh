# The fixture of the scripts that run the real program, sourced by them:
#   source .../tests/support/program_fixture.sh
#   on_own_display MODE SCREEN "$0" "$@"   # Wine runs only
#   fixture_begin LABEL MODE
# It holds what is the same in every such script; what a script judges is
# its own, and the list itself is judged by listcheck.py.
#
# After fixture_begin:
#   $work         a fresh folder, removed at exit after every process in
#                 background_pids is ended and every command in
#                 cleanup_steps is run (in order);
#   $root         the program's folder, $cwd the folder it is started from;
#   $fakebin      a stand-in xdg-open, put first on PATH for the program, that
#                 records in $shell_log what it was asked to open and from
#                 where, so that no test ever opens a real application;
#   $program_name the program file's name in the build (MODE native or wine);
#   $wine_run     the one runner of Windows programs, which sets Wine's
#                 environment; $listcheck the list checker; $waiter the
#                 waits for a file or a process (wait_for.py).

fixture_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
listcheck=$fixture_support/listcheck.py
waiter=$fixture_support/wait_for.py
wine_run=$(cd "$fixture_support/../../scripts" && pwd)/wine-run
# The sourcing script's own arguments, for in_mount_namespace.
fixture_script_args=("$@")

# on_own_display MODE SCREEN SCRIPT [ARG...]: under Wine (MODE wine), runs
# SCRIPT again on an X display of its own of SCREEN pixels ("1280x1024"), so
# that no other program's window is taken for this one's; a random first
# display number keeps parallel runs apart. Returns natively, or when
# FENNORY_ON_OWN_DISPLAY says the display is already one where no other
# program runs (the Windows suite's, one test at a time, of that size).
on_own_display() {
  local mode=$1 screen=$2
  shift 2
  [[ $mode == wine && -z ${FENNORY_ON_OWN_DISPLAY:-} ]] || return 0
  exec xvfb-run -a -n $((200 + RANDOM % 2000)) -s "-screen 0 ${screen}x24" \
    env FENNORY_ON_OWN_DISPLAY=1 bash "$@"
}

fail() {
  echo "FAIL [$fixture_label]: $*" >&2
  exit 1
}

# skip WHY: the case cannot run here (ctest counts status 77 as skipped).
skip() {
  echo "SKIP [$fixture_label]: $*"
  exit 77
}

fixture_begin() {
  fixture_label=$1
  mode=$2
  case $mode in
    native) program_name=fennory ;;
    wine) program_name=Fennory.exe ;;
    *) fail "unknown mode $mode" ;;
  esac
  work=$(mktemp -d)
  background_pids=()
  cleanup_steps=()
  trap fixture_end EXIT
  # Unprivileged runs must reach the tree.
  chmod 755 "$work"
  root=$work/root
  cwd=$work/cwd
  fakebin=$work/bin
  shell_log=$work/log/xdg-open.log
  mkdir -p "$root" "$cwd" "$fakebin" "$work/log"
  chmod 777 "$work/log"
  make_opener "$fakebin" "$shell_log"
}

# make_opener BIN LOG: a stand-in xdg-open in BIN that records in LOG the
# folder it was started in and what it was asked to open.
make_opener() {
  mkdir -p "$1"
  cat >"$1/xdg-open" <<EOF
#!/bin/sh
printf '%s|%s\n' "\$(pwd)" "\$*" >>'$2'
EOF
  chmod 755 "$1/xdg-open"
}

fixture_end() {
  local pid step
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for step in "${cleanup_steps[@]}"; do eval "$step" || true; done
  # Only folders need the rights for the removal (no look at every file).
  find "$work" -type d ! -perm -u=rwx -exec chmod u+rwx {} \; 2>/dev/null || true
  rm -rf "$work"
}

# install_program DIR: the program file, executable, as DIR/$program_name.
install_program() {
  mkdir -p "$1"
  cp "$program" "$1/$program_name"
  chmod 755 "$1/$program_name"
}

# run_program DIR [PREFIX...]: starts ${program_dir:-$root}/$program_name
# (or $program_path, when set: a path as the program is started by, which
# may be relative to DIR; started through $program_loader when that is set,
# as the dynamic loader starts a program) from DIR, through PREFIX (a command such as setpriv, or VAR=VALUE words for
# its environment), bounded in time. Natively it runs in the C.UTF-8 locale,
# and everything it prints goes through a pipe (a file-size limit given to it
# must not stop its error report); under Wine, in the locale wine-run gives.
# Sets $status and leaves its output in $work/stderr.
run_program() {
  local dir=$1 program_file=${program_path:-${program_dir:-$root}/$program_name}
  shift
  set +e
  case $mode in
    native)
      (cd "$dir" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" "$@" \
        timeout 120 ${program_loader:+"$program_loader"} "$program_file") 2>&1 | cat >"$work/stderr"
      status=${PIPESTATUS[0]}
      ;;
    wine)
      (cd "$dir" && exec env PATH="$fakebin:$PATH" "$@" \
        timeout 120 "$wine_run" "$program_file") >"$work/stderr" 2>&1
      status=$?
      ;;
  esac
  set -e
  [[ $status -ne 124 ]] || fail "the program did not end by itself"
}

# sanitized: the program under test is a sanitizer build (natively), whose
# runtime needs /proc and the program's own name itself (without them it
# stops, or warns).
sanitized() { [[ $mode == native ]] && LC_ALL=C grep -qa -e __asan_init -e __tsan_init -e __ubsan_handle "$program"; }

# sized COUNT [THREAD ADDRESS]: the number of files for a tree that is there
# to keep a walk or a save going for a while: COUNT for the plain build; for
# a sanitizer build, which walks and writes slower, COUNT divided by THREAD
# for ThreadSanitizer (default 4), by ADDRESS for AddressSanitizer (default
# 2): about as many fewer as keep the walk as long. A case that needs the
# walk to last at least as long as the plain build's takes smaller divisors.
# Making, checking and removing the tree cost the same in every build.
sized() {
  local count=$1 divisor=1
  if [[ $mode == native ]]; then
    if LC_ALL=C grep -qa -e __tsan_init "$program"; then
      divisor=${2:-4}
    elif LC_ALL=C grep -qa -e __asan_init "$program"; then
      divisor=${3:-2}
    fi
  fi
  echo $(((count + divisor - 1) / divisor))
}

# make_folders_of_files DIR FOLDERS FILES FOLDER_FORMAT FILE_FORMAT: FOLDERS
# folders in DIR, named by FOLDER_FORMAT (printf-style, their number from 0),
# each with FILES empty files named by FILE_FORMAT. One process makes them
# all (touch and xargs took several times longer), each file with one call,
# relative to its open folder.
make_folders_of_files() {
  python3 -c '
import os, stat, sys
root, folders, files, folder_format, file_format = sys.argv[1:6]
for d in range(int(folders)):
    folder = os.path.join(root, folder_format % d)
    os.mkdir(folder)
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    for i in range(int(files)):
        os.mknod(file_format % i, stat.S_IFREG | 0o644, dir_fd=fd)
    os.close(fd)
 ' "$@"
}

# make_long_run_tree DIR: 250 folders of 1,000 files in DIR (half as many for
# ThreadSanitizer, see sized), a walk of about a second natively and a few
# seconds under Wine: long enough for the progress to show.
make_long_run_tree() {
  make_folders_of_files "$1" "$(sized 250 2 1)" 1000 'folder-%d' 'a-file-with-a-name-of-some-length-%04d.dat'
}

# hold_folder_a_while DIR: the next run's opening of the folder "folder-125"
# of a long-run tree in DIR (as root, fanotify) waits a second and a half,
# so that the run lasts longer than the half second after which progress
# shows, however fast the machine walks the rest. Without root the run is
# not held and relies on the tree's size.
hold_folder_a_while() {
  [[ $(id -u) == 0 ]] || return 0
  rm -f "$work/armed"
  python3 "$waiter" hold-open "$1" 'folder-125' --ready "$work/armed" --timeout 60 -- sleep 1.5 &
  background_pids+=("$!")
  wait_for_file "$work/armed" "$!" || fail "cannot hold a folder of the tree"
}

# check_success: the run ended with status 0 and, natively, said nothing.
check_success() {
  [[ $status -eq 0 ]] || fail "exit status $status: $(head -c 2000 "$work/stderr")"
  [[ $mode != native || ! -s $work/stderr ]] ||
    fail "unexpected error output: $(head -c 2000 "$work/stderr")"
}

# check_error_report: the run failed and said so in a "Fennory: " line.
check_error_report() {
  [[ $status -ne 0 ]] || fail "the failed run exited with status 0"
  grep -q '^Fennory: .' "$work/stderr" || fail "no error report on standard error: $(cat "$work/stderr")"
}

# check_list CSV [ROOT [CHECKER OPTIONS...]]: the list checker's verdict on
# CSV, a list of ROOT (default $root) written by the build: the header, CR LF
# after every line and no other CR or LF, every line a file below ROOT with a
# date in the build's format, in depth-first order, and with --expect exactly
# the expected files.
check_list() {
  local csv=$1 root_dir=${2:-$root}
  shift $(($# < 2 ? $# : 2))
  [[ -f $csv ]] || fail "no $csv"
  python3 "$listcheck" "$csv" --mode "$mode" --root "$root_dir" "$@" ||
    fail "$csv is not the list of the tree"
}

# expect_files DIR [NAME...]: the named files below DIR (relative paths; all
# regular files when none is named) as the checker's expected records, any
# date, on standard output.
expect_files() {
  local dir=$1
  shift
  if (($#)); then
    printf '\t%s\0' "$@"
  else
    find "$dir" -type f -printf '\t%P\0'
  fi
}

# check_only DIR NAME...: DIR holds exactly these entries (no temporary file
# is left behind).
check_only() {
  local dir=$1
  shift
  diff <(ls -A "$dir" | LC_ALL=C sort) <(printf '%s\n' "$@" | LC_ALL=C sort) >&2 ||
    fail "unexpected entries in $dir"
}

# check_shell_not_asked: nothing was handed to the desktop to open.
check_shell_not_asked() {
  [[ ! -s $shell_log ]] || fail "the shell was asked to open a list that was not saved"
}

# wine_path PATH: the path as a Windows program under Wine names it.
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

# full_disk_rows RUN...: on a current folder too small for the new list,
# the old list with one name (it is replaced) and with two (it is written in
# place); RUN... runs the program and checks that it failed. Either way the
# old list stays whole under every name, nothing else is left, nothing is
# opened.
full_disk_rows() {
  local names
  for names in 1 2; do
    rm -f "$cwd"/*
    put_old_list
    : >"$shell_log"
    ((names == 1)) || ln "$cwd/FileList.csv" "$cwd/other.csv"
    "$@"
    check_shell_not_asked
    cmp -s "$cwd/FileList.csv" "$work/old-list" || fail "$names names: the old FileList.csv was changed"
    if ((names == 1)); then
      check_only "$cwd" FileList.csv
    else
      cmp -s "$cwd/other.csv" "$work/old-list" || fail "the other name of the old list was changed"
      check_only "$cwd" FileList.csv other.csv
    fi
    echo "$names names: the old list kept"
  done
}

# open_csv_with RECORDER LOG: under Wine, for this run only, .csv files open
# with the stand-in application RECORDER (a Windows program), which writes
# what it was asked to open into LOG; skips where the prefix already has an
# association of its own.
open_csv_with() {
  local classes='HKCR'
  if "$wine_run" reg query "$classes\.csv" >/dev/null 2>&1; then
    skip "this Wine prefix already associates .csv files"
  fi
  cleanup_steps+=("'$wine_run' reg delete '$classes\.csv' /f >/dev/null 2>&1"
                  "'$wine_run' reg delete '$classes\FennoryTestList' /f >/dev/null 2>&1")
  "$wine_run" reg add "$classes\.csv" /ve /d FennoryTestList /f >/dev/null 2>&1 &&
    "$wine_run" reg add "$classes\FennoryTestList\shell\open\command" /ve \
      /d "\"$(wine_path "$1")\" \"$(wine_path "$2")\" \"%1\"" /f >/dev/null 2>&1 ||
    fail "cannot associate .csv files"
}

# in_mount_namespace: runs the calling script again, with its own arguments,
# in a mount namespace of its own (returns there at once); skips where none
# can be made.
in_mount_namespace() {
  [[ -z ${FENNORY_FAULTS_IN_NAMESPACE:-} ]] || return 0
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace here"
  trap - EXIT
  fixture_end
  FENNORY_FAULTS_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "${fixture_script_args[@]}"
}

# put_old_list: an earlier "FileList.csv" in $cwd, its bytes kept in
# $work/old-list for check_nothing_lost.
put_old_list() {
  printf 'ファイル一覧\r\n/old/,list.txt,01/02/2020 03:04:05\r\n' >"$cwd/FileList.csv"
  cp "$cwd/FileList.csv" "$work/old-list"
}

# check_nothing_lost [LABEL]: the old list is as it was, nothing else is left
# in $cwd, and the shell was not asked to open anything.
check_nothing_lost() {
  cmp -s "$cwd/FileList.csv" "$work/old-list" || fail "${1:+$1: }the old FileList.csv was changed"
  check_only "$cwd" FileList.csv
  check_shell_not_asked
}

# reap_last_background PID: waits for PID, the last of background_pids, and
# sets status to its exit status; it is then no longer ended at cleanup.
reap_last_background() {
  set +e
  wait "$1"
  status=$?
  set -e
  unset 'background_pids[-1]'
}

# wait_for_file FILE PID [SECONDS]: until FILE exists, for SECONDS at most
# (two minutes), while PID runs; fails when it never came. Sleeps until the
# folder changes or PID ends.
wait_for_file() {
  python3 "$waiter" exists "$1" --pid "$2" --timeout "${3:-120}"
}

# wait_until_written FILE [SECONDS]: until FILE holds something, for
# SECONDS at most (20); for what is started and not waited for, such as the
# opener of the list.
wait_until_written() {
  python3 "$waiter" written "$1" --timeout "${2:-20}"
}

# wait_for_window PID X_SEARCH...: the id of the newest visible X window that
# `xdotool search --onlyvisible X_SEARCH...` finds, waiting up to two minutes
# while PID runs; empty when none came.
wait_for_window() {
  local pid=$1 id= i
  shift
  for ((i = 0; i < 1200; i++)); do
    id=$(xdotool search --onlyvisible "$@" 2>/dev/null | tail -n 1) || true
    [[ -n $id ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  printf '%s' "$id"
}

# press_return_until_end WINDOW PID: the OK button of a message box has the
# focus: Return closes it. A key that comes while the box is still being set
# up is lost: press again until PID ends (half a minute at most).
press_return_until_end() {
  local i
  for ((i = 0; i < 30; i++)); do
    xdotool windowfocus "$1" key Return 2>/dev/null || true
    python3 "$waiter" ended "$2" --timeout 1 && return 0
  done
}

# start_program DIR OUT: starts the program from DIR in the background, as
# run_program would (bounded in time, its environment by the build), with
# its output in OUT; $! is its process.
start_program() {
  local dir=$1 out=$2 program_file=${program_dir:-$root}/$program_name
  case $mode in
    native)
      (cd "$dir" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" timeout 120 "$program_file") \
        >"$out" 2>&1 &
      ;;
    wine)
      (cd "$dir" && exec env PATH="$fakebin:$PATH" timeout 120 "$wine_run" "$program_file") >"$out" 2>&1 &
      ;;
  esac
}

# run_to_error_box DIR: under Wine, starts the program from DIR, waits for
# its error box captioned "Fennory" and closes it (Return); sets $status.
# Fails when no box came or the program did not end once it was closed.
run_to_error_box() {
  local id pid
  start_program "$1" "$work/stderr"
  pid=$!
  background_pids+=("$pid")
  id=$(wait_for_window "$pid" --name '^Fennory$')
  [[ -n $id ]] || fail "no error box captioned Fennory appeared"
  press_return_until_end "$id" "$pid"
  reap_last_background "$pid"
  [[ $status -ne 124 ]] || fail "the program did not end after its error box was closed"
}
