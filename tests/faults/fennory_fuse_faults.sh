#!/bin/bash
# Faults of the tree that only a file system of the test's own can make, on
# the real program, one case per call:
#   fennory_fuse_faults.sh native PROGRAM CASE TESTFS
#   fennory_fuse_faults.sh wine   PROGRAM CASE [WINDOW_PROBE]
# Native cases: entry-eio (an entry whose status cannot be read, through
# testfs), hung-share (a folder whose reading never answers, or a save to a
# slow share, then a stop), hung-reopening (a folder that hangs when it is
# opened again, then a stop); and of testfs itself: testfs-hangs (the hang at
# the n-th opening of a name), testfs-writes (the view writable through,
# slowed, as another user). Both builds: mounted-folder (a file system
# mounted inside the tree, beside links to folders). Wine only: hung-start
# (the program's own folder on a share where one entry's status takes 20 s,
# or a save to a slow share, then the window's close; builds testfs from its
# source, as the Windows build has none), full-disk (the current folder too
# small for the list).
#
# Each case runs in a mount namespace of its own, where it mounts what it
# needs; under Wine with a Wine server of its own there, over a private
# layer of the Wine prefix. Exit status 77: the case cannot run here.
set -euo pipefail

mode=$1 program=$2 case_name=$3 helper=${4:-}
testfs= probe=
[[ $mode == native ]] && testfs=$helper || probe=$helper
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_fixture.sh"
on_own_display "$mode" 1280x1024 "$0" "$@"
fixture_begin "$mode $case_name" "$mode"
cleanup_steps+=('wait 2>/dev/null')
export TZ=UTC

# wine_of_its_own: Wine runs with a server of this namespace alone (the
# server folder hidden), over a layer of its own on the prefix, so that
# nothing it changes reaches the prefix; the server sees the mounts made
# here, as it opens the files.
wine_of_its_own() {
  local prefix=${WINEPREFIX:-$HOME/.wine} servers=/tmp/.wine-$(id -u)
  [[ -d $prefix ]] || skip "no Wine prefix at $prefix"
  mkdir -p "$servers" "$work/prefix-upper" "$work/prefix-work"
  mount -t tmpfs -o mode=700 fennory-wine "$servers" || skip "cannot hide the Wine server folder"
  mount -t overlay -o "lowerdir=$prefix,upperdir=$work/prefix-upper,workdir=$work/prefix-work" \
    fennory-prefix "$prefix" 2>/dev/null || skip "cannot lay a layer over the Wine prefix"
  export WINEPREFIX=$prefix
  cleanup_steps+=("'$wine_run' wineserver -k 2>/dev/null" "umount -l '$prefix' 2>/dev/null")
}

# mount_testfs SOURCE MOUNTPOINT [TESTFS OPTION...]: SOURCE through testfs
# at MOUNTPOINT, until the case ends: every hung request is released then
# (the file $work/release), and the file system unmounted. Skips where
# FUSE cannot be mounted; fails on options testfs does not know.
mount_testfs() {
  local source=$1 point=$2 i
  shift 2
  [[ -x $testfs ]] || skip "no testfs (it needs libfuse 3: scripts/install-deps.sh installs it)"
  mkdir -p "$point"
  "$testfs" "$source" "$point" --release "$work/release" "$@" 2>>"$work/testfs.log" &
  background_pids+=($!)
  cleanup_steps+=("touch '$work/release'" "umount -l '$point' 2>/dev/null")
  for ((i = 0; i < 100; i++)); do
    mountpoint -q "$point" && return 0
    kill -0 "${background_pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  # Options it does not know are the test's fault, not the machine's.
  if ! kill -0 "${background_pids[-1]}" 2>/dev/null; then
    reap_last_background "${background_pids[-1]}"
    [[ $status -ne 2 ]] || fail "testfs refused its options: $(cat "$work/testfs.log")"
  fi
  skip "cannot mount testfs: $(cat "$work/testfs.log")"
}

# unmount POINT: unmounts POINT once nothing holds it. A program started
# from a file system holds it for a moment after its exit has been waited for
# (the system lets go of the program file a little later): up to 5 s.
unmount() {
  local i
  for ((i = 0; i < 100; i++)); do
    umount "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  umount "$1"
}

# ---------------------------------------------------------------------------

# One entry of a share whose status cannot be read (EIO, or EACCES where the
# share's rights withhold its attributes though the folder may be searched),
# in the program's own folder and in a subfolder: it gets one line of its
# own, naming it and its error, and every other file, those after it and in
# the folders after it included, is listed; the run ends with status 0, as
# for any fault of the tree. The entry itself is left out or listed without
# a date.
case_entry_eio() {
  in_mount_namespace
  local row error where reason
  # the error (testfs's option), where the share holds the entry (the
  # program's folder itself, or a subfolder of it), the reason the line gives
  for row in 'eio own-folder Input/output error' 'eio subfolder Input/output error' \
    'eacces own-folder Permission denied' 'eacces subfolder Permission denied'; do
    read -r error where reason <<<"$row"
    local store=$work/store-$error-$where tree=$work/tree-$error-$where share prefix
    mkdir -p "$store/sub" "$tree"
    touch "$store/0first.txt" "$store/BAD.txt" "$store/after1.txt" "$store/after2.txt" "$store/sub/x.txt"
    if [[ $where == own-folder ]]; then
      install_program "$store"
      share=$tree
      prefix=
    else
      install_program "$tree"
      touch "$tree/local.txt"
      share=$tree/share
      prefix=share/
    fi
    mount_testfs "$store" "$share" "--$error" BAD.txt
    put_old_list
    : >"$shell_log"
    program_dir=$tree run_program "$cwd"
    [[ $status -eq 0 ]] || fail "$error, $where: exit status $status: $(head -c 2000 "$work/stderr")"
    [[ $(wc -l <"$work/stderr") -eq 1 ]] || fail "$error, $where: not one line on standard error: $(cat "$work/stderr")"
    grep -q "^Fennory: cannot read entry .*BAD\.txt.*$reason" "$work/stderr" ||
      fail "$error, $where: the line does not name the entry and its error: $(cat "$work/stderr")"
    # The checker walks the tree itself: it gets the store, unfaulted, in
    # the share's place.
    unmount "$share"
    mount --bind "$store" "$share"
    expect_files "$tree" "${prefix}0first.txt" "${prefix}after1.txt" "${prefix}after2.txt" "${prefix}sub/x.txt" \
      "$program_name" $([[ $where == subfolder ]] && echo local.txt) >"$work/expected"
    check_list "$cwd/FileList.csv" "$tree" --expect "$work/expected" --allow "${prefix}BAD\.txt"
    check_only "$cwd" FileList.csv
    unmount "$share"
    echo "$error, $where: listed, one line: $(cat "$work/stderr")"
  done
}

# A share whose folder "slow" never answers, reached by a reader while the
# walk lists a big local folder; or the current folder on a share that takes
# 400 ms for each request that changes something, where the list is saved
# (replaced, or written in place: a list with a second name). Then a stop,
# at the hang or at the first change the save asks for: the run ends with
# status 130, the old list kept, nothing left behind, nothing opened; during
# the save within 1 s (a request under way is waited for, and the new file
# removed), however long the list; at the hang within a few seconds, which
# tells a stop from a hang (the benchmark measures how fast it is). Written
# in place over an old list longer than the new one, the first change
# overwrites the old list: that write is finished, both names show the new
# list, and the run still ends as stopped, nothing opened.
case_hung_share() {
  in_mount_namespace
  install_program "$root"
  # A program whose list is shorter than the old one of the overwritten row.
  install_program "$work/small"
  touch "$work/small/a.txt" "$work/small/b.txt"
  # (Open to no other user: a list with two names is written in place there.)
  mkdir -p -m 755 "$work/store/slow" "$root/local" "$work/cwd-store"
  touch "$work/store/s.txt" "$work/store/slow/never.txt"
  python3 -c '
import os, stat, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for i in range(int(sys.argv[2])):
    os.mknod("a-local-file-%05d.dat" % i, stat.S_IFREG | 0o644, dir_fd=fd)
' "$root/local" "$(sized 30000)"
  local row hang sig save pid began ended bound server program_file
  # The leak check at the end of a sanitizer build stops every thread first,
  # which a reader waiting in the file system never does: a run that leaves
  # such a reader behind is not checked for leaks.
  ! sanitized || export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
  # what does not answer, or answers late (testfs's option), the stop, how
  # the list is saved (- for a hang in the walk)
  for row in 'hang-read INT -' 'hang-open TERM -' 'write-delay-ms INT replaced' 'write-delay-ms TERM in-place' \
    'write-delay-ms INT overwritten'; do
    read -r hang sig save <<<"$row"
    rm -f "$work/hung" "$work/release"
    : >"$shell_log"
    program_file=$root/$program_name
    if [[ $save == - ]]; then
      mount_testfs "$work/store" "$root/share" "--$hang" slow --hung "$work/hung"
      server=${background_pids[-1]}
      put_old_list
      bound=5
    else
      rm -f "$work/cwd-store"/*
      printf 'ファイル一覧\r\n/old/,list.txt,01/02/2020 03:04:05\r\n' >"$work/cwd-store/FileList.csv"
      if [[ $save == overwritten ]]; then
        program_file=$work/small/$program_name
        seq -f '/old/,a-longer-old-list-%05.0f.txt,01/02/2020 03:04:05' 1000 | sed 's/$/\r/' \
          >>"$work/cwd-store/FileList.csv"
      fi
      cp "$work/cwd-store/FileList.csv" "$work/old-list"
      [[ $save == replaced ]] || ln "$work/cwd-store/FileList.csv" "$work/cwd-store/other.csv"
      mount_testfs "$work/cwd-store" "$cwd" --writable --write-delay-ms 400 --hung "$work/hung"
      server=${background_pids[-1]}
      # (A sanitizer's own end of the process takes longer than any stop.)
      bound=1
      [[ $save != overwritten ]] && ! sanitized || bound=5
    fi
    # Started in the background, where the shell would have it ignore
    # SIGINT: the program gets the default action, as from a terminal.
    (cd "$cwd" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" timeout 120 python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$program_file") >"$work/stderr" 2>&1 &
    pid=$!
    background_pids+=("$pid")
    wait_for_file "$work/hung" "$pid" 60 ||
      fail "$hang, SIG$sig: no request reached the share: $(head -c 2000 "$work/stderr")"
    began=$(date +%s%N)
    kill -s "$sig" "$pid"
    python3 "$waiter" ended "$pid" --timeout "$bound" ||
      fail "$hang, SIG$sig, $save: the run did not end within $bound s while it waited on the share"
    ended=$(date +%s%N)
    reap_last_background "$pid"
    [[ $status -eq 130 ]] || fail "$hang, SIG$sig: exit status $status, not 130: $(head -c 2000 "$work/stderr")"
    if [[ $save == overwritten ]]; then
      check_list "$cwd/FileList.csv" "$work/small" --expect <(expect_files "$work/small")
      cmp -s "$cwd/other.csv" "$cwd/FileList.csv" || fail "$hang, SIG$sig: the other name does not show the new list"
      check_only "$cwd" FileList.csv other.csv
      check_shell_not_asked
    elif [[ $save == in-place ]]; then
      cmp -s "$cwd/other.csv" "$work/old-list" || fail "$hang, SIG$sig: the other name of the old list changed"
      cmp -s "$cwd/FileList.csv" "$work/old-list" || fail "$hang, SIG$sig: the old FileList.csv was changed"
      check_only "$cwd" FileList.csv other.csv
      check_shell_not_asked
    else
      check_nothing_lost "$hang, SIG$sig"
    fi
    echo "$hang, SIG$sig, $save: ended $(((ended - began) / 1000000)) ms after the signal"
    touch "$work/release"
    if [[ $save == - ]]; then
      umount "$root/share"
    else
      unmount "$cwd"
    fi
    wait "$server" 2>/dev/null || true
  done
}

# A share whose folders stop answering when the walk opens them again: with
# few descriptors (ulimit -n 12) the walk keeps few folders open, so below
# x, a tree four deep of two subfolders each, the first of x's two
# subfolders (p or q, whichever the share lists first) is closed while its
# subtree is walked and opened again for the rest of it, and that opening
# hangs (testfs's second opening of p and of q). SIGTERM then ends the run
# within 1 s, status 130, nothing lost, while the reader waits on the share.
case_hung_reopening() {
  in_mount_namespace
  install_program "$root"
  local leaf pid began ended elapsed
  # Every folder on the way down keeps a subfolder to come; every name is
  # one folder's.
  for leaf in {p,q}{p,q}{p,q}{p,q}; do
    mkdir -p "$work/store/x/${leaf:0:1}/${leaf:0:2}/${leaf:0:3}/$leaf"
    touch "$work/store/x/${leaf:0:1}/${leaf:0:2}/${leaf:0:3}/$leaf/f.txt"
  done
  ! sanitized || export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
  rm -f "$work/hung" "$work/release"
  mount_testfs "$work/store" "$root/share" --hang-open-at p:2 --hang-open-at q:2 --hung "$work/hung"
  local server=${background_pids[-1]}
  put_old_list
  : >"$shell_log"
  # Only the standard streams open, then the limit: the walk's budget is
  # what is left of it. (The undefined-behaviour sanitizer checks an
  # object's type through a pipe of its own, one for each check, and takes
  # a failure to open one for a wrong type: a sanitizer build is given 4
  # descriptors more.)
  local limit=12
  ! sanitized || limit=16
  (
    cd "$cwd"
    for fd in $(ls /proc/$BASHPID/fd); do ((fd > 2)) && eval "exec $fd>&-" 2>/dev/null; done
    ulimit -n "$limit"
    exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" timeout 120 "$root/$program_name"
  ) >"$work/stderr" 2>&1 &
  pid=$!
  background_pids+=("$pid")
  wait_for_file "$work/hung" "$pid" 60 ||
    fail "no reader reached a second opening of p or q: $(head -c 2000 "$work/stderr")"
  began=$(date +%s%N)
  kill -s TERM "$pid"
  python3 "$waiter" ended "$pid" --timeout 5 || fail "the run did not end while a reopening hung"
  ended=$(date +%s%N)
  reap_last_background "$pid"
  [[ $status -eq 130 ]] || fail "exit status $status, not 130: $(head -c 2000 "$work/stderr")"
  check_nothing_lost
  elapsed=$(((ended - began) / 1000000))
  echo "ended $elapsed ms after the signal"
  # A sanitizer's own end of the process (its checks at exit) takes longer
  # than any stop: there the run only has to end.
  sanitized || ((elapsed <= 1000)) || fail "the stop took $elapsed ms, more than 1 s"
  touch "$work/release"
  umount "$root/share"
  wait "$server" 2>/dev/null || true
}

# A file system mounted inside the tree is entered, and its files listed
# (Wine shows its folder as a reparse point, as it shows a link); links to
# folders, one on the same file system and one to another file system
# mounted elsewhere, are not entered.
case_mounted_folder() {
  in_mount_namespace
  [[ $mode != wine ]] || wine_of_its_own
  install_program "$root"
  mkdir -p "$root/plain" "$root/mounted" "$work/elsewhere" "$work/other-mount"
  touch "$root/top.txt" "$root/plain/p.txt" "$work/elsewhere/e.txt"
  mount -t tmpfs -o size=1m fennory-mounted "$root/mounted" || skip "cannot mount a tmpfs"
  cleanup_steps+=('umount "$root/mounted"')
  mount -t tmpfs -o size=1m fennory-other "$work/other-mount" || skip "cannot mount a tmpfs"
  cleanup_steps+=('umount "$work/other-mount"')
  mkdir -p "$root/mounted/deeper" "$work/other-mount/inner"
  touch "$root/mounted/m.txt" "$root/mounted/deeper/d.txt" "$work/other-mount/o.txt" "$work/other-mount/inner/i.txt"
  ln -s "$work/elsewhere" "$root/link"
  ln -s "$work/other-mount" "$root/link-to-mount"
  expect_files "$root" "$program_name" top.txt plain/p.txt mounted/m.txt mounted/deeper/d.txt >"$work/expected"
  run_program "$cwd"
  check_success
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
  check_only "$cwd" FileList.csv
}

# Under Wine, a full disk: the current folder is a small tmpfs, too small
# for the list. The old list has one name (it is replaced) or two (it is
# written in place): either way the error box, and the old list whole under
# every name, nothing else left, nothing opened. (Natively the same is a
# row of fennory_faults.sh's save-full-disk.)
case_full_disk() {
  in_mount_namespace
  wine_of_its_own
  install_program "$root"
  make_folders_of_files "$root" 3 1000 'a-folder-with-a-rather-long-name-%d' 'a-file-with-a-rather-long-name-too-%04d'
  mount -t tmpfs -o size=64k fennory-full "$cwd" || skip "cannot mount a small file system"
  cleanup_steps+=('umount "$cwd" 2>/dev/null')
  failed_run() {
    run_to_error_box "$cwd"
    [[ $status -ne 0 ]] || fail "the failed save exited with status 0"
  }
  full_disk_rows failed_run
}

# testfs_from_source: under Wine, testfs built from its source into
# $work (the Windows build has none); skips where libfuse 3 is missing.
testfs_from_source() {
  pkg-config --exists fuse3 2>/dev/null || skip "no libfuse 3 (scripts/install-deps.sh installs it)"
  testfs=$work/testfs
  # shellcheck disable=SC2046
  c++ -std=c++17 -o "$testfs" "$here/../support/testfs.cpp" $(pkg-config --cflags --libs fuse3) -pthread \
    2>"$work/testfs-build.log" || fail "cannot build testfs: $(cat "$work/testfs-build.log")"
}

# Under Wine: the program's own folder is a share where one entry's status
# takes 20 s, so reading that folder waits that long; or the current folder
# is a share that takes 400 ms for each request that changes something, where
# the list is saved after a long walk. The window still comes, and its close
# (as its close button does), during the wait or at the first change the
# save asks for, takes it off the screen at once and ends the run without
# waiting on the share: the stopped run's status 1, the old list kept,
# nothing left behind. The bound of a few seconds (Wine's own end takes its
# time) tells a stop from the wait, or from a save of the whole list, which
# would take minutes; the benchmark measures how fast it is.
case_hung_start() {
  [[ -n $probe ]] || fail "no window probe given"
  in_mount_namespace
  wine_of_its_own
  testfs_from_source
  local share program_dir pid began ended deadline shown i gone
  # Without a window manager on the display, Wine waits two seconds for one
  # before it takes a window off (its own delay, not the program's): its
  # windows here are left to Wine alone, as they are then taken off at once.
  "$wine_run" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1 ||
    fail "cannot set Wine to manage the windows itself"
  # which folder is the share
  for share in program-folder current-folder; do
    rm -f "$work/hung" "$work/release"
    : >"$shell_log"
    if [[ $share == program-folder ]]; then
      mkdir -p "$work/store/sub"
      install_program "$work/store"
      touch "$work/store/a.txt" "$work/store/slow.txt" "$work/store/sub/b.txt"
      mount_testfs "$work/store" "$root" --delay slow.txt:20000
      put_old_list
      program_dir=$root
    else
      program_dir=$work/long
      install_program "$program_dir"
      make_long_run_tree "$program_dir"
      mkdir -p -m 755 "$work/cwd-store"
      printf 'ファイル一覧\r\n/old/,list.txt,01/02/2020 03:04:05\r\n' >"$work/cwd-store/FileList.csv"
      cp "$work/cwd-store/FileList.csv" "$work/old-list"
      mount_testfs "$work/cwd-store" "$cwd" --writable --write-delay-ms 400 --hung "$work/hung"
      hold_folder_a_while "$program_dir"
    fi
    (cd "$cwd" && exec env PATH="$fakebin:$PATH" timeout 120 "$wine_run" "$program_dir/$program_name") \
      >"$work/stderr" 2>&1 &
    pid=$! deadline=$((SECONDS + 12)) shown=0
    background_pids+=("$pid")
    # The window comes after half a second; Wine's own start takes a few.
    while ((SECONDS < deadline)); do
      "$wine_run" "$probe" text >/dev/null 2>&1 && shown=1 && break
      kill -0 "$pid" 2>/dev/null || fail "$share: the run ended before its window came: $(head -c 2000 "$work/stderr")"
      sleep 0.1
    done
    ((shown)) || fail "$share: no window came while the program's folder was being read"
    if [[ $share == current-folder ]]; then
      wait_for_file "$work/hung" "$pid" 60 || fail "$share: the save asked the share for nothing"
    fi
    "$wine_run" "$probe" close >/dev/null 2>&1 || fail "$share: no window to close"
    began=$(date +%s%N)
    # The window leaves the screen at once, and the run ends while the share
    # still holds its request: nothing the window's going needs (Wine loads
    # libraries on demand, looking in the program's folder first, which this
    # file system, like any FUSE one without parallel lookups, holds behind
    # the slow entry) waits on it.
    gone=0
    for ((i = 0; i < 10; i++)); do
      xdotool search --onlyvisible --class 'fennory\.exe' >/dev/null 2>&1 || { gone=1 && break; }
      sleep 0.1
    done
    ((gone)) || fail "$share: the window stayed on the screen a second after its close"
    if [[ $share == program-folder ]]; then
      python3 "$waiter" ended "$pid" --timeout 8 || fail "$share: the run did not end when its window was closed"
    else
      python3 "$waiter" ended "$pid" --timeout 5 || fail "$share: the run did not end within 5 s of the close"
    fi
    ended=$(date +%s%N)
    reap_last_background "$pid"
    [[ $status -eq 1 ]] || fail "$share: exit status $status, not 1"
    check_nothing_lost "$share, closed"
    echo "$share, closed: ended $(((ended - began) / 1000000)) ms after the close"
    touch "$work/release"
    if [[ $share == program-folder ]]; then unmount "$root"; else unmount "$cwd"; fi
  done
}

# opener PATH: opens PATH (a folder or a file) once, as the program opens a
# folder, and says so; a failure ends it with its error on standard error.
# It handles SIGINT (Python's KeyboardInterrupt), also when started in the
# background, where the shell would have it ignored.
opener='import os, signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)
os.close(os.open(sys.argv[1], os.O_RDONLY))
print("opened")'

# The file system's hang at the n-th opening of a name: the openings of the
# name before the n-th answer, the n-th does not (the file of --hung made),
# and the ones after it answer while it hangs. The hung opening ends once
# released (EIO), and at once for a caller that is killed; a signal its
# caller handles does not end it, unless the file system is mounted --intr.
case_testfs_hangs() {
  in_mount_namespace
  local row name nth ending store point i pid began
  # the name, its opening that hangs, how the hung opening ends
  for row in 'folder 2 released' 'file.txt 1 killed' 'folder 3 handled' 'file.txt 2 handled-intr'; do
    read -r name nth ending <<<"$row"
    store=$work/store-$ending point=$work/share-$ending
    mkdir -p "$store/folder" "$store/other"
    : >"$store/file.txt"
    rm -f "$work/hung" "$work/release"
    mount_testfs "$store" "$point" --hang-open-at "$name:$nth" --hung "$work/hung" \
      $([[ $ending == *-intr ]] && echo --intr)
    for ((i = 1; i < nth; i++)); do
      timeout 10 python3 -c "$opener" "$point/$name" >/dev/null || fail "$row: opening $i did not answer"
    done
    timeout 10 python3 -c "$opener" "$point/other" >/dev/null || fail "$row: another name's opening did not answer"
    [[ ! -e $work/hung ]] || fail "$row: a wait began before opening $nth"
    python3 -c "$opener" "$point/$name" >"$work/opener.out" 2>&1 &
    pid=$!
    background_pids+=("$pid")
    wait_for_file "$work/hung" "$pid" 10 || fail "$row: opening $nth answered: $(cat "$work/opener.out")"
    timeout 10 python3 -c "$opener" "$point/$name" >/dev/null || fail "$row: the opening after the hung one did not answer"
    kill -0 "$pid" 2>/dev/null || fail "$row: the hung opening ended by itself: $(cat "$work/opener.out")"
    case $ending in
      released) touch "$work/release" ;;
      killed) kill -TERM "$pid" ;;
      handled)
        kill -INT "$pid"
        ! python3 "$waiter" ended "$pid" --timeout 0.5 || fail "$row: a signal the caller handles ended the hang"
        kill -KILL "$pid"
        ;;
      handled-intr) kill -INT "$pid" ;;
    esac
    began=$(date +%s%N)
    python3 "$waiter" ended "$pid" --timeout 1 || fail "$row: the hung opening did not end within 1 s"
    reap_last_background "$pid"
    if [[ $ending == released ]]; then
      [[ $status -eq 1 ]] && grep -q 'Input/output error' "$work/opener.out" ||
        fail "$row: the released opening did not fail with EIO (status $status): $(cat "$work/opener.out")"
    fi
    echo "$row: ended $((($(date +%s%N) - began) / 1000000)) ms after its end began"
    touch "$work/release"
    umount "$point"
  done
}

# The file system writable through to its source: what a user does through
# it is done in the source, and what the user makes is the user's; what the
# kernel would refuse that user on a real file system is refused, ACLs
# included, and the source is left as it was. Every request that changes
# something waits --write-delay-ms first; a writer killed while it waits is
# let go at once, and nothing is made.
case_testfs_writes() {
  in_mount_namespace
  local store=$work/store point=$work/share row command check
  mkdir -p "$store/open" "$store/closed" "$store/acl"
  chmod 1777 "$store/open"
  echo old >"$store/closed/root.txt"
  echo old >"$store/open/root.txt"
  echo old >"$store/acl/granted.txt"
  mount_testfs "$store" "$point" --writable --write-delay-ms 20
  # what user 65534 does in the mount | what the source then shows
  local rows=(
    'printf abc >open/new.txt|[[ $(cat open/new.txt) == abc && $(stat -c %u:%g:%a open/new.txt) == 65534:65534:644 ]]'
    'printf xy >open/new.txt|[[ $(cat open/new.txt) == xy ]]'
    'chmod 600 open/new.txt && touch -d @1000000000 open/new.txt|[[ $(stat -c %a:%Y open/new.txt) == 600:1000000000 ]]'
    'truncate -s 1 open/new.txt|[[ $(cat open/new.txt) == x ]]'
    'mv open/new.txt open/moved.txt|[[ ! -e open/new.txt && $(cat open/moved.txt) == x ]]'
    'ln open/moved.txt open/hard.txt|[[ $(stat -c %h open/moved.txt) == 2 ]]'
    'rm open/hard.txt|[[ ! -e open/hard.txt && $(stat -c %h open/moved.txt) == 1 ]]'
    'ln -s moved.txt open/link|[[ $(readlink open/link) == moved.txt && $(stat -c %u open/link) == 65534 ]]'
    'mkfifo open/fifo && mkdir open/folder|[[ -p open/fifo && -d open/folder && $(stat -c %u open/folder) == 65534 ]]'
    'rmdir open/folder && [[ $(cat open/moved.txt) == x ]]|[[ ! -e open/folder ]]'
    '! echo new 2>/dev/null >closed/new.txt|[[ ! -e closed/new.txt ]]'
    '! echo new 2>/dev/null >closed/root.txt|[[ $(cat closed/root.txt) == old ]]'
    '! rm -f open/root.txt 2>/dev/null|[[ $(cat open/root.txt) == old ]]'
    '! chown 0 open/moved.txt 2>/dev/null|[[ $(stat -c %u open/moved.txt) == 65534 ]]'
    '! chmod 666 closed/root.txt 2>/dev/null|[[ $(stat -c %a closed/root.txt) == 644 ]]'
  )
  if command -v setfacl >/dev/null; then
    setfacl -m u:65534:rw "$point/acl/granted.txt" || fail "cannot set an ACL through the mount"
    rows+=('echo new >acl/granted.txt|[[ $(cat acl/granted.txt) == new ]] && getfacl -cnp acl/granted.txt | grep -qx user:65534:rw-')
  fi
  for row in "${rows[@]}"; do
    command=${row%%|*} check=${row#*|}
    setpriv --reuid=65534 --regid=65534 --clear-groups bash -c "cd '$point' && $command" ||
      fail "as user 65534: $command: failed"
    (cd "$store" && eval "$check") || fail "as user 65534: $command: the source shows $(ls -lR "$store")"
  done
  umount "$point"

  # A writer killed while its creation waits.
  local pid
  rm -f "$work/hung"
  mount_testfs "$store" "$point" --writable --write-delay-ms 60000 --hung "$work/hung"
  python3 -c 'import sys; open(sys.argv[1], "w").write("x")' "$point/open/slow.txt" 2>"$work/writer.out" &
  pid=$!
  background_pids+=("$pid")
  wait_for_file "$work/hung" "$pid" 10 || fail "the creation did not wait: $(cat "$work/writer.out")"
  kill -KILL "$pid"
  python3 "$waiter" ended "$pid" --timeout 1 || fail "the writer was not let go within 1 s of its kill"
  reap_last_background "$pid"
  [[ ! -e $store/open/slow.txt ]] || fail "the killed writer's file was made"
  umount "$point"
}

case $case_name in
  entry-eio) case_entry_eio ;;
  hung-share) case_hung_share ;;
  hung-reopening) case_hung_reopening ;;
  mounted-folder) case_mounted_folder ;;
  hung-start) case_hung_start ;;
  full-disk) case_full_disk ;;
  testfs-hangs) case_testfs_hangs ;;
  testfs-writes) case_testfs_writes ;;
  *) fail "unknown case" ;;
esac
echo "PASS [$mode $case_name]"
