#!/bin/bash
# Fault injection on the real native program, one case per call:
#   fennory_faults.sh PROGRAM CASE
# Cases: unreadable-folder, unreadable-root, churn, save-size-limit,
# save-full-disk, save-rename-fails, concurrent-runs, symlink-loop, deep-tree,
# descriptor-limit, wide-folder, odd-names, hostile-names, own-folder,
# long-own-folder, escaped-names, closed-stderr, save-signals, chmod-refused,
# closed-folder, linked-list, save-targets, opener-signals.
#
# The program file is copied into the root of a fresh tree and started from
# another current directory in the C.UTF-8 locale, with a stand-in xdg-open
# first on PATH. Anything it prints counts as its error output. Exit status
# 77 means the case cannot run here (skipped).
set -euo pipefail

program=$1 case_name=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_fixture.sh"
fixture_begin "$case_name" native
cleanup_steps+=('wait 2>/dev/null')
export TZ=UTC

# fill DIR COUNT PREFIX: COUNT empty files DIR/PREFIX000000.dat and on.
fill() {
  mkdir -p "$1"
  (cd "$1" && seq -f "$3%06.0f.dat" 0 $(($2 - 1)) | xargs touch -d '2024-01-02 03:04:06')
}

# ---------------------------------------------------------------------------

# A folder that cannot be read, one that can be read but not searched, one
# with neither right, and a file without any rights, seen by an unprivileged
# user: each such folder gets one line on standard error, the run goes on,
# lists everything else and ends with status 0.
case_unreadable_folder() {
  install_program "$root"
  mkdir -p "$root/locked/deeper" "$root/noread" "$root/nosearch" "$root/open" "$root/zz"
  touch "$root/a.txt" "$root/locked/hidden.txt" "$root/locked/deeper/x.txt" "$root/noread/y.txt" \
    "$root/nosearch/n.txt" "$root/open/b.txt" "$root/open/secret.bin" "$root/zz/c.txt"
  chmod -R a+rX "$root"
  chmod 000 "$root/locked" "$root/open/secret.bin"
  chmod 311 "$root/noread"
  chmod 644 "$root/nosearch"
  chmod 777 "$cwd"
  expect_files "$root" fennory a.txt open/b.txt open/secret.bin zz/c.txt >"$work/expected"

  run_program "$cwd" setpriv --reuid=65534 --regid=65534 --clear-groups
  [[ $status -eq 0 ]] || fail "exit status $status: $(head -c 2000 "$work/stderr")"
  local folder
  for folder in locked noread nosearch; do
    printf 'Fennory: cannot read folder "%s": Permission denied\n' "$root/$folder/"
  done >"$work/expected-errors"
  diff <(LC_ALL=C sort "$work/stderr") "$work/expected-errors" >&2 ||
    fail "not one error line per folder that cannot be read"
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# The program's own folder cannot be read (search only, as an unprivileged
# user): that is an error. It is reported, nothing is saved (the old list
# stays byte for byte, no temporary file is left), nothing is opened, and
# the status is 1.
case_unreadable_root() {
  install_program "$root"
  touch "$root/a.txt"
  chmod 311 "$root"
  chmod 777 "$cwd"
  put_old_list
  run_program "$cwd" setpriv --reuid=65534 --regid=65534 --clear-groups
  [[ $status -eq 1 ]] || fail "exit status $status, not 1"
  printf 'Fennory: Cannot read folder "%s". Permission denied.\n' "$root/" >"$work/expected-errors"
  diff "$work/stderr" "$work/expected-errors" >&2 || fail "not the error report of the folder"
  check_nothing_lost
}

# Two other processes create, move and delete files and folders all over a
# tree of 55,000 files while the program walks it, several times. Every run
# ends well and lists every file that stayed put exactly once.
case_churn() {
  install_program "$root"
  mkdir -p "$root"/d{00..49}/s{0..9}
  local names=() i d per_folder
  per_folder=$(sized 100)
  for ((i = 0; i < per_folder; i++)); do printf -v 'names[i]' 'f%03d.txt' "$i"; done
  for d in "$root"/d{00..49}/s{0..9}; do
    printf '%s\n' "${names[@]/#/$d/}"
  done | xargs touch -d '2024-01-02 03:04:06'
  fill "$root/hot" "$(sized 5000)" h
  expect_files "$root" >"$work/stable"

  local stop=$work/stop-churn progress=$work/churn-progress
  # Files are made by the shell itself, so that the changes come fast.
  churn() {
    local i=0 d old f
    local -a made=()
    while [[ ! -e $stop ]]; do
      i=$((i + 1))
      printf -v d '%s/d%02d/s%d' "$root" $((i * 7 % 50)) $((i % 10))
      mkdir -p "$d/churn$i/inner"
      for f in "$d/churn$i/inner/"{01..20}.tmp "$d/churn$i/"{a..j}.txt "$d/cf$i.txt"; do
        : >"$f"
      done
      made+=("$d/churn$i" "$d/cf$i.txt")
      # A folder moves away under the walk, an older one is deleted whole.
      if ((${#made[@]} >= 8)); then
        old=${made[0]}
        made=("${made[@]:2}")
        if [[ -d $old ]]; then
          mv "$old" "$old-moved" 2>/dev/null && rm -rf "$old-moved" "${old%/*}/cf${old##*churn}.txt"
        fi
      fi
      # One name turns from a file into a folder and back.
      if [[ -d $d/flip ]]; then rmdir "$d/flip" && touch "$d/flip"; else rm -f "$d/flip" && mkdir "$d/flip"; fi
      echo "$i" >"$progress"
    done
  }
  # In one big folder, files come and go all the time: some vanish between
  # the reading of the folder and the look at the entry.
  hot() {
    local k
    while [[ ! -e $stop ]]; do
      for k in {1..100}; do : >"$root/hot/t$k.tmp"; done
      rm -f "$root/hot/"t*.tmp
    done
  }
  churn &
  background_pids+=($!)
  hot &
  background_pids+=($!)
  wait_until_written "$progress" 60 || fail "the churn process did not start"

  # The runs follow each other closely; their lists are checked afterwards.
  local run
  for run in 1 2 3 4 5 6 7 8; do
    rm -f "$cwd/FileList.csv"
    run_program "$cwd"
    check_success
    mv "$cwd/FileList.csv" "$work/list$run"
  done
  touch "$stop"
  wait "${background_pids[@]}" 2>/dev/null || true
  background_pids=()

  # Every file that stayed put is listed exactly once; besides them only
  # files that the churn makes may be listed.
  local changing='d[0-9]{2}/s[0-9]/(churn[0-9]+(-moved)?/(inner/[0-9]{2}\.tmp|[a-j]\.txt)|cf[0-9]+\.txt|flip)|hot/t[0-9]+\.tmp'
  echo "churn: $(cat "$progress") rounds of changes during 8 runs"
  for run in 1 2 3 4 5 6 7 8; do
    check_list "$work/list$run" "$root" --expect "$work/stable" --allow "$changing"
  done
}

# A tree whose list is far larger than what may still be written.
make_big_list_tree() {
  install_program "$root"
  local d
  for d in one two three; do
    fill "$root/a-folder-with-a-rather-long-name-$d" 1000 "a-file-with-a-rather-long-name-too-"
  done
}

# The file-size limit (bash counts it in KiB) stops the save part-way: after
# nothing, and after some of the list.
case_save_size_limit() {
  make_big_list_tree
  local limit
  for limit in 0 64; do
    put_old_list
    run_program "$cwd" bash -c "ulimit -f $limit && exec \"\$@\"" limit
    check_error_report
    check_nothing_lost
  done
}

# bind_over_cwd [BINDFS OPTION...]: the current directory becomes a FUSE
# file system (bindfs) over a folder of its own ($work/store), which has no
# nameless files and does what the options say; skips where FUSE cannot be
# mounted. Nothing is cached, so a change made in $work/store shows at once.
bind_over_cwd() {
  command -v bindfs >/dev/null || skip "no bindfs (scripts/install-deps.sh installs it)"
  mkdir -p "$work/store"
  chmod 777 "$work/store"
  bindfs -o attr_timeout=0,entry_timeout=0,negative_timeout=0 "$@" "$work/store" "$cwd" 2>"$work/bindfs.log" ||
    skip "cannot mount bindfs: $(cat "$work/bindfs.log")"
  cleanup_steps+=('umount "$cwd" 2>/dev/null')
}

# A full disk: the current directory is a small file system of its own, in a
# mount namespace of this test alone. The old list has one name (it is
# replaced) or two (it is written in place): either way it stays whole.
case_save_full_disk() {
  in_mount_namespace
  mount -t tmpfs -o size=64k fennory-full "$cwd" 2>/dev/null || skip "cannot mount a small file system"
  cleanup_steps+=('umount "$cwd" 2>/dev/null')
  make_big_list_tree
  failed_run() {
    run_program "$cwd"
    check_error_report
  }
  full_disk_rows failed_run
  umount "$cwd"
}

# The last step of the save, putting the new list in place, fails: the name
# is taken by a folder.
case_save_rename_fails() {
  install_program "$root"
  touch "$root/a.txt"
  mkdir "$cwd/FileList.csv"
  touch "$cwd/FileList.csv/kept"
  run_program "$cwd"
  check_error_report
  check_only "$cwd" FileList.csv
  check_only "$cwd/FileList.csv" kept
  check_shell_not_asked
}

# Two programs in two trees of different sizes, started at once in the same
# current directory, several times: each succeeds or reports, and the list
# left behind, like every list a reader opens meanwhile, is exactly one of
# the two complete lists.
case_concurrent_runs() {
  local rootA=$work/treeA rootB=$work/treeB
  install_program "$rootA"
  install_program "$rootB"
  fill "$rootA/aaa-folder" 8000 "aaa-file-with-a-name-long-enough-to-make-a-big-list-"
  fill "$rootB/bbb-folder" 9000 "bbb-file-with-a-name-long-enough-to-make-a-big-list-"

  # The complete list of each tree, from a run alone.
  local who
  for who in A B; do
    local tree=$work/tree$who
    expect_files "$tree" >"$work/expected$who"
    program_dir=$tree run_program "$cwd"
    check_success
    check_list "$cwd/FileList.csv" "$tree" --expect "$work/expected$who"
    mv "$cwd/FileList.csv" "$work/list$who"
  done

  # Meanwhile a reader keeps taking copies of FileList.csv: whenever it can
  # be opened, it is one whole list.
  cp "$work/listB" "$cwd/FileList.csv"
  local stop=$work/stop-reader
  reader() {
    while [[ ! -e $stop ]]; do
      cp "$cwd/FileList.csv" "$work/seen" 2>/dev/null || continue
      cmp -s "$work/seen" "$work/listA" || cmp -s "$work/seen" "$work/listB" ||
        cp "$work/seen" "$work/seen-broken"
    done
  }
  reader &
  background_pids+=($!)

  local round pidA pidB statusA statusB previous=
  for round in 1 2 3 4 5 6; do
    (cd "$cwd" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" timeout 120 "$rootA/fennory") \
      >/dev/null 2>"$work/stderrA" &
    pidA=$!
    (cd "$cwd" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" timeout 120 "$rootB/fennory") \
      >/dev/null 2>"$work/stderrB" &
    pidB=$!
    set +e
    wait "$pidA"; statusA=$?
    wait "$pidB"; statusB=$?
    set -e
    local who st
    for who in A B; do
      [[ $who == A ]] && st=$statusA || st=$statusB
      [[ $st -ne 124 ]] || fail "round $round: run $who did not end by itself"
      if [[ $st -eq 0 ]]; then
        [[ ! -s $work/stderr$who ]] || fail "round $round: run $who succeeded but wrote: $(cat "$work/stderr$who")"
      else
        grep -q '^Fennory: .' "$work/stderr$who" || fail "round $round: run $who failed ($st) without a report"
      fi
    done
    if [[ $statusA -ne 0 && $statusB -ne 0 ]]; then
      if [[ -n $previous ]]; then
        cmp -s "$cwd/FileList.csv" "$previous" || fail "round $round: both failed, yet the list changed"
      fi
    else
      cmp -s "$cwd/FileList.csv" "$work/listA" || cmp -s "$cwd/FileList.csv" "$work/listB" ||
        fail "round $round: FileList.csv is neither run's complete list ($(wc -l <"$cwd/FileList.csv") lines)"
      [[ $statusA -eq 0 ]] || cmp -s "$cwd/FileList.csv" "$work/listB" || fail "round $round: the list of a failed run"
      [[ $statusB -eq 0 ]] || cmp -s "$cwd/FileList.csv" "$work/listA" || fail "round $round: the list of a failed run"
    fi
    check_only "$cwd" FileList.csv
    cp "$cwd/FileList.csv" "$work/previous"
    previous=$work/previous
    echo "round $round: status A $statusA, B $statusB"
  done
  touch "$stop"
  wait "${background_pids[@]}" 2>/dev/null || true
  background_pids=()
  [[ ! -e $work/seen-broken ]] ||
    fail "a reader found FileList.csv incomplete or mixed ($(wc -l <"$work/seen-broken") lines)"
}

# Links that lead back up the tree are not followed: every file is listed
# once and the run ends.
case_symlink_loop() {
  install_program "$root"
  mkdir -p "$root/sub/deeper"
  touch "$root/a.txt" "$root/sub/f.txt" "$root/sub/deeper/g.txt"
  ln -s "$root" "$root/loop"
  ln -s .. "$root/sub/up"
  ln -s . "$root/sub/self"
  ln -s ../../sub "$root/sub/deeper/back"
  expect_files "$root" fennory a.txt sub/f.txt sub/deeper/g.txt >"$work/expected"
  run_program "$cwd"
  check_success
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# Deeper than the path limit: one-letter folders, made from inside by
# relative paths, until the folder path passes PATH_MAX by some 400 bytes,
# with files on several levels (at the top, halfway, on both sides of the
# limit and at the bottom); started with the usual 1024 open files, fewer
# than the depth. Every file is listed exactly once.
case_deep_tree() {
  install_program "$root"
  local path_max depth crossing level levels=() rel=
  path_max=$(getconf PATH_MAX "$root")
  # Level n's folder path ($root and n times "/a") has ${#root} + 2n bytes.
  crossing=$(((path_max - ${#root}) / 2))
  depth=$((crossing + 200))
  levels=(1 $((depth / 2)) $((crossing - 1)) "$crossing" $((crossing + 1)) "$depth")
  # In steps of 500 levels, each made and entered by its relative path (a
  # shell's "cd" past the limit is slow: it looks for its own path).
  local made=0 step chain
  (
    cd "$root"
    while ((made < depth)); do
      step=$((depth - made < 500 ? depth - made : 500))
      chain=$(printf 'a/%.0s' $(seq "$step"))
      mkdir -p "$chain"
      for level in "${levels[@]}"; do
        ((level <= made || level > made + step)) ||
          touch "$(printf 'a/%.0s' $(seq $((level - made))))f$level.txt"
      done
      cd "$chain"
      made=$((made + step))
    done
  )
  touch "$root/top.txt"
  {
    expect_files "$root" fennory top.txt
    for level in "${levels[@]}"; do
      expect_files "$root" "$(printf 'a/%.0s' $(seq "$level"))f$level.txt"
    done
  } >"$work/expected"
  ((${#root} + 2 * depth > path_max + 300)) || fail "the test tree is not deep enough"

  run_program "$cwd" bash -c 'ulimit -Sn 1024 && exec "$@"' limit
  check_success
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# Fewer descriptors than the tree is deep: with at most 64 open files, a
# chain 120 folders deep with a file on every third level, and on every
# level two side folders (a file and a subfolder with a file each) whose
# turn may come after the chain's: the walk must keep a folder's remaining
# entries once it closes the folder. Every file is listed exactly once, in
# depth-first order.
case_descriptor_limit() {
  install_program "$root"
  local level rel= side
  for level in $(seq -w 1 120); do
    rel+=d$level/
    for side in side-a side-z; do
      mkdir -p "$root/${rel}$side/inner"
      touch "$root/${rel}$side/s.txt" "$root/${rel}$side/inner/i.txt"
    done
    ((10#$level % 3)) || touch "$root/${rel}f$level.txt"
  done
  expect_files "$root" >"$work/expected"

  run_program "$cwd" bash -c 'ulimit -n 64 && exec "$@"' limit
  check_success
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# Folders and files whose names mean something elsewhere (wildcards, the
# Windows separator, brackets, leading and trailing blanks, a leading dash)
# or that the list cannot carry as they are (CR, LF, bytes that are no
# UTF-8): each folder is entered by its own name, each file listed once.
case_hostile_names() {
  install_program "$root"
  local folders=(
    '?' '*' '\' '[a]' ' lead' 'trail ' '-dash' 'a\b' $'cr\r' $'lf\n' $'bad\xff' '?/*/\'
  )
  local names=('?' '*' '\' '[a]' $'\r' $'\n' $'\xff\xfe' '*.*' ' ')
  local folder name
  for folder in "${folders[@]}"; do
    mkdir -p "$root/$folder"
    touch "$root/$folder/inner.txt"
  done
  mkdir "$root/files"
  for name in "${names[@]}"; do
    touch "$root/files/$name" "$root/?/*/\\/$name"
  done
  expect_files "$root" >"$work/expected"

  run_program "$cwd"
  check_success
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# 100,000 files in one folder.
case_wide_folder() {
  install_program "$root"
  fill "$root/big" 100000 f
  touch "$root/after.txt"
  expect_files "$root" >"$work/expected"
  run_program "$cwd"
  check_success
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# Names that the list cannot carry as they are. The rule: in
# folder paths and file names, every CR or LF byte, and every byte that does
# not begin a valid character of the locale's character set (UTF-8 in the C
# locale), is written as '?'; everything else, commas included, is written
# unchanged. So each file stays on exactly one line.
case_odd_names() {
  install_program "$root"
  local names=(
    $'line\nbreak.txt' $'carriage\rreturn.txt' $'both\r\n.txt' $'bad\xff\xfe.txt'
    $'cut\xe8\xa1.txt' '表.txt' 'a,b.txt' $'tab\there.txt'
  )
  local name
  for name in "${names[@]}"; do
    touch "$root/$name"
  done
  mkdir "$root/"$'dir\nname' "$root/"$'bad\xc3'
  touch "$root/"$'dir\nname/inner.txt' "$root/"$'bad\xc3/x.txt'
  expect_files "$root" >"$work/expected"

  run_program "$cwd"
  check_success
  # The checker shows each name by the rule above; one line per file.
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# The program finds its own folder however it was started, or fails: never
# another folder. Each way: how it is started (through the dynamic loader,
# as from a noexec stick; by a path relative to the current directory; by a
# link in another folder), with or without /proc (hidden in a mount
# namespace of the run alone), what must come of it, and whether the program
# file may only be run, not read (by an unprivileged user).
case_own_folder() {
  local loader
  loader=$(readelf -l "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
  [[ -n $loader && -x $loader ]] || skip "no dynamic loader named in the program"
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace here"
  local no_proc=(unshare --mount --propagation private sh -c 'mount -t tmpfs none /proc && exec "$@"' no-proc)
  install_program "$root"
  touch "$root/a.txt"
  mkdir -p "$root/sub" "$work/links"
  touch "$root/sub/b.txt" "$work/links/elsewhere.txt"
  ln -s "$root/$program_name" "$work/links/$program_name"
  expect_files "$root" >"$work/expected"

  local ways=(
    # proc   started by                         outcome
    "proc    loader:$root/$program_name           listed"
    "proc    loader:../root/$program_name         listed"
    "none    direct:$root/$program_name           listed"
    "none    direct:../root/$program_name         listed"
    "none    loader:../root/$program_name         listed"
    "proc    direct:../links/$program_name        listed"
    "none    direct:../links/$program_name        refused"
    "none    loader:../links/$program_name        refused"
    "proc    direct:$root/$program_name           listed   execute-only"
    "none    direct:$root/$program_name           refused  execute-only"
  )
  chmod 777 "$cwd"
  local way proc started outcome access prefix
  for way in "${ways[@]}"; do
    read -r proc started outcome access <<<"$way"
    if [[ $proc != proc ]] && sanitized; then
      echo "not here (a sanitizer build): $way"
      continue
    fi
    prefix=()
    [[ $proc == proc ]] || prefix=("${no_proc[@]}")
    chmod 755 "$root/$program_name"
    if [[ $access == execute-only ]]; then
      chmod 111 "$root/$program_name"
      prefix+=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    local program_loader=
    [[ $started == loader:* ]] && program_loader=$loader
    put_old_list
    # The unprivileged run's own old list, which it may write.
    [[ $access != execute-only ]] || chown 65534:65534 "$cwd/FileList.csv"
    : >"$shell_log"
    program_path=${started#*:} run_program "$cwd" "${prefix[@]}"
    if [[ $outcome == listed ]]; then
      check_success
      check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
      check_only "$cwd" FileList.csv
    else
      [[ $status -eq 1 ]] || fail "$way: exit status $status, not 1"
      printf 'Fennory: Cannot find the folder of the program file.\n' | diff - "$work/stderr" >&2 ||
        fail "$way: not the report of a folder not found"
      check_nothing_lost
    fi
    echo "ok: $way"
  done
}

# The program's folder path is longer than PATH_MAX, so the system does not
# name the program file: started by a relative path from a folder above,
# the program still lists its own folder, and the list names it whole.
case_long_own_folder() {
  ! sanitized || skip "a sanitizer build"
  local path_max part top rest= i
  path_max=$(getconf PATH_MAX "$root")
  part=$(printf 'x%.0s' $(seq 200))
  top=$root/$part-top
  for ((i = 0; ${#top} + ${#rest} <= path_max + 200; i++)); do rest+=/$part-$i; done
  rest=${rest#/}
  ((${#rest} + ${#program_name} < path_max)) || fail "the relative path is too long to start by"
  # Made from inside, by relative paths.
  mkdir -p "$top"
  (cd "$top" && python3 -c '
import os, shutil, sys
for part in sys.argv[1].split("/"):
    os.mkdir(part)
    os.chdir(part)
shutil.copy(sys.argv[2], sys.argv[3])
os.chmod(sys.argv[3], 0o755)
os.mkdir("sub")
for name in ("a.txt", "sub/b.txt"):
    open(name, "w").close()
' "$rest" "$program" "$program_name")
  printf '\t%s\0' "$program_name" a.txt sub/b.txt >"$work/expected"
  program_path=$rest/$program_name run_program "$top"
  check_success
  check_list "$top/FileList.csv" "$top/$rest" --expect "$work/expected"
  check_only "$top" FileList.csv "${rest%%/*}"
}

# Names that would act on a terminal reach it escaped, on the diagnostic
# line of a folder that cannot be read and on the progress line alike.
# Each name, and how it must be shown.
escaped_names=(
  $'\e[2J\e[1A'             '\033[2J\033[1A'             # erases the screen, climbs a line
  $'\e]0;title\a'           '\033]0;title\a'             # sets the window title
  $'\e]52;c;aGk=\e\\'       '\033]52;c;aGk=\033\\'       # writes the clipboard
  $'bs\b\bcr\rlf\ntab\t'    'bs\b\bcr\rlf\ntab\t'
  $'\xc2\x9b2J'             '\302\2332J'                 # CSI as one character
  $'\xc2\x9d0;t\xc2\x9c'    '\302\2350;t\302\234'        # OSC ... ST
  $'\x9b2J'                 '\2332J'                     # CSI of an 8-bit terminal
  $'\xc3\e[2J'              '\303\033[2J'                # a lead byte before ESC
  'a\033b'                  'a\\033b'                    # an escape's text itself
  '表 ok'                   '表 ok'
)

case_escaped_names() {
  install_program "$root"
  touch "$root/a.txt"
  local i chain= shown_chain=
  for ((i = 0; i < ${#escaped_names[@]}; i += 2)); do
    mkdir -p "$root/locked/${escaped_names[i]}"
    chmod 000 "$root/locked/${escaped_names[i]}"
    chain+=${escaped_names[i]}/
    shown_chain+=${escaped_names[i + 1]}/
  done
  chmod 755 "$root/locked"
  chmod 777 "$cwd"

  # The diagnostic lines, on a pipe, of an unprivileged run.
  expect_files "$root" >"$work/expected"
  run_program "$cwd" setpriv --reuid=65534 --regid=65534 --clear-groups
  [[ $status -eq 0 ]] || fail "exit status $status: $(head -c 2000 "$work/stderr")"
  for ((i = 0; i < ${#escaped_names[@]}; i += 2)); do
    printf 'Fennory: cannot read folder "%s": Permission denied\n' "$root/locked/${escaped_names[i + 1]}/"
  done | LC_ALL=C sort >"$work/expected-errors"
  LC_ALL=C sort "$work/stderr" | diff - "$work/expected-errors" >&2 ||
    fail "the diagnostic lines do not show the names escaped"
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"

  # The progress line, on a terminal wide enough for the whole chain, while
  # a long walk runs below the names. While the walk waits for the held
  # folder to be read, the line shows the folder that holds it (the chain
  # itself), which a line drawn during that wait ends with.
  mkdir -p "$root/chain/$chain"
  make_long_run_tree "$root/chain/$chain"
  local shown_pattern
  shown_pattern=$(python3 -c 'import re, sys; print(re.escape(sys.argv[1]))' "$root/chain/$shown_chain")
  hold_folder_a_while "$root/chain/$chain"
  (cd "$cwd" && env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" python3 "$here/../app/run_on_terminal.py" \
    --columns 1000 --status 0 --erased --no-controls \
    --progress "[0-9]+ files  ${shown_pattern%/}(/folder-[0-9]+)?" "$root/$program_name") ||
    fail "the progress line does not show the names escaped"
}

# Standard error is a pipe whose reader has gone: the lines about folders
# that cannot be read are lost, and the run still lists everything else and
# ends with status 0.
case_closed_stderr() {
  install_program "$root"
  mkdir -p "$root/locked" "$root/open"
  touch "$root/a.txt" "$root/locked/hidden.txt" "$root/open/b.txt"
  chmod -R a+rX "$root"
  chmod 000 "$root/locked"
  chmod 777 "$cwd"
  expect_files "$root" fennory a.txt open/b.txt >"$work/expected"
  set +e
  (cd "$cwd" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" \
    setpriv --reuid=65534 --regid=65534 --clear-groups timeout 120 python3 -c '
import os, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
code = subprocess.run(sys.argv[1:], stderr=writer).returncode
sys.exit(code if code >= 0 else 128 - code)' "$root/fennory")
  status=$?
  set -e
  [[ $status -eq 0 ]] || fail "exit status $status with a closed standard error"
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# A signal during the save, on a file system with nameless files and on one
# without (a FUSE mount, where the list is written under a temporary name
# first). It is sent as soon as the run writes to a file of the current
# directory. SIGINT and SIGTERM stop the run (status 130); SIGHUP, SIGQUIT
# and SIGUSR1 end it as the signal does; SIGPIPE does not end it. Either
# way nothing is left but the old list, or the new one, complete and opened,
# after SIGPIPE.
case_save_signals() {
  in_mount_namespace
  install_program "$root"
  local d
  for d in one two three four five; do
    # Not fewer for the sanitizers: ThreadSanitizer holds a signal back
    # until the thread it lands on makes a call, and the save must still be
    # writing then; a shorter list is a shorter save to catch.
    fill "$root/a-folder-with-a-rather-long-name-$d" "$(sized 10000 1 1)" "a-file-with-a-rather-long-name-too-"
  done
  expect_files "$root" >"$work/expected"
  local kind sig status try caught
  for kind in nameless named; do
    if [[ $kind == named ]]; then
      rm -f "$cwd/FileList.csv"
      bind_over_cwd
    fi
    for sig in INT TERM HUP QUIT USR1 PIPE; do
      caught=0
      for ((try = 0; try < 20 && !caught; try++)); do
        put_old_list
        : >"$shell_log"
        if (cd "$cwd" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" bash -c 'ulimit -c 0 && exec "$@"' x \
              python3 "$waiter" kill-while-writing . --signal "$sig" --status "$work/status" \
              -- "$root/fennory") 2>/dev/null; then
          caught=1
          # On a busy machine the signal can come only once the new list is
          # in place (while the opener starts): that run was not caught while
          # it saved, so it is tried again. The list in place must then be
          # the whole new one.
          if [[ $sig != PIPE ]] && ! cmp -s "$cwd/FileList.csv" "$work/old-list"; then
            python3 "$listcheck" "$cwd/FileList.csv" --mode native --root "$root" --expect "$work/expected" \
              >/dev/null 2>&1 || fail "$kind, SIG$sig: the old FileList.csv was changed, and not into the new list"
            caught=0
          fi
        fi
      done
      [[ $caught == 1 ]] || fail "$kind, SIG$sig: never caught a run while it saved"
      status=$(cat "$work/status")
      case $sig in
        INT | TERM) [[ $status -eq 130 ]] || fail "$kind, SIG$sig: status $status, not 130" ;;
        PIPE) [[ $status -eq 0 ]] || fail "$kind, SIG$sig: status $status, not 0" ;;
        *) [[ $status -eq $((128 + $(kill -l "$sig"))) ]] || fail "$kind, SIG$sig: status $status" ;;
      esac
      if [[ $sig == PIPE ]]; then
        check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
        check_only "$cwd" FileList.csv
      else
        check_nothing_lost
      fi
      echo "$kind, SIG$sig: status $status (try $try)"
    done
  done
}

# A file system that refuses to change modes (bindfs --chmod-deny): each run
# saves, again and again, and the new list has the old list's permission
# bits, less only what the mask takes away, never more.
case_chmod_refused() {
  in_mount_namespace
  install_program "$root"
  touch "$root/a.txt"
  expect_files "$root" fennory a.txt >"$work/expected"
  bind_over_cwd --chmod-deny
  local row old_mode mask run got
  # old mode, mask
  for row in '600 022' '640 022' '644 022' '664 077'; do
    read -r old_mode mask <<<"$row"
    rm -f "$work/store/FileList.csv"
    printf 'old list\r\n' >"$work/store/FileList.csv"
    chmod "$old_mode" "$work/store/FileList.csv"
    for run in 1 2; do
      run_program "$cwd" bash -c "umask $mask && exec \"\$@\"" mask
      check_success
      check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
      check_only "$cwd" FileList.csv
      got=$(stat -c %a "$cwd/FileList.csv")
      [[ $got == "$(printf '%o' $((8#$old_mode & ~8#$mask)))" ]] ||
        fail "old mode $old_mode, mask $mask: run $run made mode $got"
    done
  done
}

# The current directory is closed to new files (an unprivileged user may
# not write in it). A list that user may write is written in place (the same
# file, nothing else left); without one, or with one the user may not
# write, the run fails with a report and changes nothing.
case_closed_folder() {
  install_program "$root"
  touch "$root/a.txt"
  chmod -R a+rX "$root"
  expect_files "$root" fennory a.txt >"$work/expected"
  local row list_mode expected inode
  # mode of the old list (none: no list), what the run does
  for row in '666 saved' '644 saved' 'none reported' '444 reported'; do
    read -r list_mode expected <<<"$row"
    chmod 755 "$cwd"
    rm -f "$cwd/FileList.csv"
    : >"$shell_log"
    if [[ $list_mode != none ]]; then
      put_old_list
      chown 65534:65534 "$cwd/FileList.csv"
      chmod "$list_mode" "$cwd/FileList.csv"
      inode=$(stat -c %i "$cwd/FileList.csv")
    fi
    chmod 555 "$cwd"
    run_program "$cwd" setpriv --reuid=65534 --regid=65534 --clear-groups
    if [[ $expected == saved ]]; then
      check_success
      check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
      [[ $(stat -c %i "$cwd/FileList.csv") == "$inode" ]] || fail "list $list_mode: not written in place"
      check_only "$cwd" FileList.csv
    else
      check_error_report
      check_shell_not_asked
      if [[ $list_mode == none ]]; then
        [[ -z $(ls -A "$cwd") ]] || fail "no list: something was left: $(ls -A "$cwd")"
      else
        check_nothing_lost
      fi
    fi
    echo "list $list_mode: $expected"
  done
}

# "FileList.csv" is a symbolic link (relative, absolute, a chain, to a file
# not made yet): the link stays, and its target gets the new list in its own
# folder, with its permission bits, nothing else left there. Or it has a
# second name (a hard link): both names show the new list, still one file;
# unless the user may not write it, then it is kept under both names.
case_linked_list() {
  install_program "$root"
  touch "$root/a.txt"
  expect_files "$root" fennory a.txt >"$work/expected"
  local lists=$work/lists target=$work/lists/real.csv row how
  for row in relative absolute chain dangling; do
    rm -rf "$lists" "$cwd"/*
    mkdir "$lists"
    : >"$shell_log"
    [[ $row == dangling ]] || { printf 'old list\r\n' >"$target" && chmod 640 "$target"; }
    case $row in
      relative | dangling) ln -s ../lists/real.csv "$cwd/FileList.csv" ;;
      absolute) ln -s "$target" "$cwd/FileList.csv" ;;
      chain) ln -s hop.csv "$cwd/FileList.csv" && ln -s ../lists/real.csv "$cwd/hop.csv" ;;
    esac
    find "$cwd" -type l -printf '%p %l\n' | sort >"$work/links"
    run_program "$cwd"
    check_success
    check_list "$target" "$root" --expect "$work/expected"
    diff <(find "$cwd" -type l -printf '%p %l\n' | sort) "$work/links" >&2 || fail "$row: the links changed"
    check_only "$lists" real.csv
    [[ $row == dangling || $(stat -c %a "$target") == 640 ]] || fail "$row: the target's mode changed"
    echo "link $row: the target holds the list"
  done

  rm -rf "$lists" "$cwd"/*
  put_old_list
  ln "$cwd/FileList.csv" "$cwd/other.csv"
  run_program "$cwd"
  check_success
  for how in FileList.csv other.csv; do
    check_list "$cwd/$how" "$root" --expect "$work/expected"
  done
  [[ $(stat -c %h "$cwd/FileList.csv") == 2 ]] || fail "the two names no longer name one file"
  check_only "$cwd" FileList.csv other.csv

  # One that the user may not write, in a folder where the user may: it is
  # kept, as a redirection would keep it, under both names.
  rm -f "$cwd"/*
  put_old_list
  : >"$shell_log"
  ln "$cwd/FileList.csv" "$cwd/other.csv"
  chmod 444 "$cwd/FileList.csv"
  chmod -R a+rX "$root"
  chmod 777 "$cwd"
  run_program "$cwd" setpriv --reuid=65534 --regid=65534 --clear-groups
  check_error_report
  check_shell_not_asked
  for how in FileList.csv other.csv; do
    cmp -s "$cwd/$how" "$work/old-list" || fail "$how of a read-only list changed"
  done
  check_only "$cwd" FileList.csv other.csv
}

# as_user UID COMMAND...: COMMAND run as UID (its group too, no other).
as_user() {
  local uid=$1
  shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
}

# snapshot PATH...: every entry below PATH, with its kind, device numbers,
# mode, owner, group, number of names and link text, the access ACL of each
# entry that has one, and the bytes of each file; the entries named in
# $unsnapped (one a line) are left out.
snapshot() {
  {
    find "$@" -print0 | xargs -0 stat -c '%n|%F|%t:%T|%a|%u|%g|%h|%N'
    find "$@" ! -type l -print0 | xargs -0 getfacl -pns 2>/dev/null |
      awk '/^# file: / { name = substr($0, 9); next } /^#/ { next } NF { print name "|acl|" $0 }'
    find "$@" -type f -print0 | xargs -0 -r md5sum | sed -E 's/^([0-9a-f]+)  (.*)$/\2|\1/'
  } | awk -F'|' -v out="${unsnapped:-}" 'BEGIN { n = split(out, o, "\n"); for (i = 1; i <= n; i++) skip[o[i]] = 1 }
      !($1 in skip)' | LC_ALL=C sort
}

# rights FILE: the permission bits, owner, group and access ACL of FILE.
rights() {
  stat -c '%a %u %g' "$1"
  getfacl -cpn "$1" 2>/dev/null | sed '/^$/d'
}

# Where the list goes when "FileList.csv" is a link, a node or another
# user's file, seen by a victim (root, and an unprivileged user) and planted
# by another user. In a shared folder (sticky, writable by all) a link or a
# list whose owner is neither the victim nor the folder's owner is refused,
# whatever the kernel's own protection says, and a second name of one of the
# victim's files is replaced, never written into; only a regular file is
# ever replaced; a character device is written into; a FIFO is written into
# only while it has a reader, and a stop ends the wait for one that reads
# nothing; a link changed between the look and the write leads nothing
# elsewhere; a list the victim may not write is kept (root writes it). A
# replaced list has the old one's permission bits, group and access ACL, or
# no rights for a group the victim cannot give it. A refused run changes
# nothing (links, targets, old lists, nodes) and leaves nothing behind.
case_save_targets() {
  install_program "$root"
  touch "$root/a.txt"
  chmod -R a+rX "$root"
  expect_files "$root" fennory a.txt >"$work/expected"
  local attacker=65534 shared=$work/shared nodes=$work/nodes home=$work/home
  local row victim what place expected holds dir reader unsnapped held before_rights
  # A list longer than a pipe holds, for the FIFO whose reader takes nothing.
  make_folders_of_files "$work" 1 3000 'many-%d' 'a-file-of-a-list-longer-than-a-pipe-%04d.dat'
  install_program "$work/many-0"
  # what, where the victim runs (shared folder or home), what the run does
  # (root-saves: saved when the victim is root, refused otherwise), which
  # file then holds the list (- for none)
  local rows=(
    'planted-link shared refused -'
    'planted-list shared refused -'
    'planted-hard-link shared refused -'
    'own-link shared saved home/profile'
    'folder-owners-link shared saved home/profile'
    'link-to-char-device home saved -'
    'link-to-fifo home refused -'
    'link-to-read-fifo home saved -'
    'link-to-block-device home refused -'
    'char-device home saved -'
    'fifo home refused -'
    'read-fifo home saved -'
    'block-device home refused -'
    'socket home refused -'
    'link-swapped home saved home/lists/a.csv'
    'hard-link-to-own shared saved shared/FileList.csv'
    'list-of-a-group home saved home/FileList.csv'
    'list-with-acl home saved home/FileList.csv'
    'read-only-list home root-saves home/FileList.csv'
    'stalled-fifo home stopped -'
  )
  for victim in 0 65533; do
    for row in "${rows[@]}"; do
      read -r what place expected holds <<<"$row"
      [[ $expected != root-saves ]] || { ((victim == 0)) && expected=saved || expected=refused; }
      rm -rf "$shared" "$nodes" "$home" "$work/read"
      mkdir -m 1777 "$shared"
      mkdir -m 755 "$nodes" "$home" "$home/lists"
      printf 'export PATH\n' >"$home/profile"
      chmod 644 "$home/profile"
      chown -R "$victim:$victim" "$home"
      mknod -m 666 "$nodes/null" c 1 3
      mknod -m 600 "$nodes/disk" b 7 0
      mkfifo -m 666 "$nodes/fifo"
      [[ $place == shared ]] && dir=$shared || dir=$home
      local list=$dir/FileList.csv
      case $what in
        planted-link) as_user $attacker ln -s "$home/profile" "$list" ;;
        planted-list) as_user $attacker bash -c 'umask 0 && printf "old list\r\n" >"$1"' x "$list" ;;
        planted-hard-link)
          as_user $attacker bash -c 'umask 0 && printf "old list\r\n" >"$1" && ln "$1" "$2"' x "$list" "$shared/copy.csv" ;;
        own-link) as_user "$victim" ln -s "$home/profile" "$list" ;;
        folder-owners-link) ln -s "$home/profile" "$list" ;;
        link-to-char-device) as_user "$victim" ln -s "$nodes/null" "$list" ;;
        link-to-fifo | link-to-read-fifo) as_user "$victim" ln -s "$nodes/fifo" "$list" ;;
        link-to-block-device) as_user "$victim" ln -s "$nodes/disk" "$list" ;;
        char-device) mknod -m 666 "$list" c 1 3 ;;
        fifo | read-fifo | stalled-fifo) mkfifo -m 666 "$list" ;;
        block-device) mknod -m 600 "$list" b 7 0 ;;
        socket) python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$list" ;;
        link-swapped)
          as_user "$victim" bash -c 'printf "a\r\n" >"$1/a.csv" && printf "b\r\n" >"$1/b.csv" && ln -s lists/a.csv "$2"' \
            x "$home/lists" "$list" ;;
        # As another user could make it where hard links are not protected.
        hard-link-to-own) ln "$home/profile" "$list" ;;
        list-of-a-group | list-with-acl | read-only-list)
          printf 'old list\r\n' >"$list"
          case $what in
            list-of-a-group) chgrp 65532 "$list" && chmod 640 "$list" ;;
            list-with-acl) chmod 600 "$list" && setfacl -m u:65531:r "$list" ;;
            read-only-list) chmod 444 "$list" ;;
          esac ;;
      esac
      chown -h "$victim" "$nodes"/* "$list" 2>/dev/null || true
      [[ $what == list-of-a-group ]] || chgrp -h "$victim" "$nodes"/* "$list" 2>/dev/null || true
      [[ $what != planted-* ]] || chown -h "$attacker:$attacker" "$shared"/*
      [[ $what != folder-owners-link ]] || chown -h 0:0 "$list"
      # What holds the list, and a link that the test itself changes, are
      # judged on their own.
      held=${holds/#home/$home}
      held=${held/#shared/$shared}
      unsnapped=$held
      [[ $what != link-swapped ]] || unsnapped+=$'\n'$list
      # The file the list replaces, and what the new list's rights must be.
      before_rights=
      [[ $expected != saved || ! -f $held ]] || before_rights=$(rights "$held")
      if [[ $what == hard-link-to-own ]]; then
        # The other name stays the victim's own file, alone again.
        unsnapped+=$'\n'$home/profile
        cp -p "$home/profile" "$work/profile"
      fi
      snapshot "$shared" "$nodes" "$home" >"$work/before"
      : >"$shell_log"
      local prefix=()
      [[ $victim == 0 ]] || prefix=(setpriv --reuid="$victim" --regid="$victim" --clear-groups)
      case $what in
        *read-fifo)
          # A reader that has the FIFO open before the run, and reads until
          # the writer closes it.
          rm -f "$work/reading"
          python3 -c '
import os, select, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
open(sys.argv[3], "w").close()
data = b""
poller = select.poll()
poller.register(fd, select.POLLIN)
while poller.poll(20000):
    chunk = os.read(fd, 65536)
    if not chunk:
        break
    data += chunk
open(sys.argv[2], "wb").write(data)' "$list" "$work/read" "$work/reading" &
          reader=$!
          background_pids+=("$reader")
          wait_for_file "$work/reading" "$reader" || fail "$what: no reader"
          run_program "$dir" "${prefix[@]}"
          wait "$reader" || fail "$what: the reader failed"
          check_list "$work/read" "$root" --expect "$work/expected"
          ;;
        link-swapped)
          # The save is held where it makes its new file, after its look at
          # the link; meanwhile the link is made to lead elsewhere (nothing
          # in that folder may be opened while the save is held: the inode
          # number tells whether the list is in place already).
          rm -f "$work/armed"
          local old_a
          old_a=$(stat -c %i "$home/lists/a.csv")
          python3 "$waiter" hold-open "$home/lists" '*' --ready "$work/armed" -- \
            bash -c 'ln -sfn lists/b.csv "$1" && stat -c %i "$2" >"$3"' x "$list" "$home/lists/a.csv" "$work/held-a" &
          local holder=$!
          background_pids+=("$holder")
          if ! wait_for_file "$work/armed" "$holder"; then
            kill "$holder" 2>/dev/null || true
            echo "user $victim, $what: passed over, no fanotify here"
            continue
          fi
          run_program "$dir" "${prefix[@]}"
          wait "$holder" || fail "$what: the save was never held"
          [[ $(readlink "$list") == lists/b.csv ]] || fail "$what: the link was not swapped"
          [[ $(cat "$work/held-a") == "$old_a" ]] || fail "$what: held only after the list was in place"
          ;;
        stalled-fifo)
          # A reader that has the FIFO open and takes nothing: once the pipe
          # is full the save waits for it, and a stop then ends the run.
          rm -f "$work/reading"
          python3 -c '
import fcntl, os, struct, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
open(sys.argv[2], "w").close()
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    waiting = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
    if waiting >= 65536:
        open(sys.argv[3], "w").close()
    time.sleep(0.05)' "$list" "$work/reading" "$work/full" &
          reader=$!
          background_pids+=("$reader")
          wait_for_file "$work/reading" "$reader" || fail "$what: no reader"
          rm -f "$work/full"
          local pid began ended sig=INT
          ((victim == 0)) || sig=TERM
          # The program gets the default action of SIGINT, as from a terminal.
          (cd "$dir" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" "${prefix[@]}" timeout 120 python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$work/many-0/$program_name") >"$work/stderr" 2>&1 &
          pid=$!
          background_pids+=("$pid")
          wait_for_file "$work/full" "$pid" 60 || fail "$what: the save never filled the pipe"
          began=$(date +%s%N)
          kill -s "$sig" "$pid"
          # A sanitizer's own end of the process (its checks at exit) takes
          # longer than any stop: there the run has 10 s to end.
          local bound=1
          ! sanitized || bound=10
          python3 "$waiter" ended "$pid" --timeout "$bound" ||
            fail "$what: SIG$sig did not end the run within $bound s"
          ended=$(date +%s%N)
          reap_last_background "$pid"
          kill "$reader" 2>/dev/null || true
          echo "user $victim, $what: ended $(((ended - began) / 1000000)) ms after SIG$sig"
          ;;
        *) run_program "$dir" "${prefix[@]}" ;;
      esac
      case $expected in
        saved)
          check_success
          [[ $holds == - ]] || check_list "$held" "$root" --expect "$work/expected"
          if [[ -n $before_rights ]]; then
            local want=$before_rights
            # A group the victim is not in cannot be given: no rights for it.
            [[ $what != list-of-a-group || $victim == 0 ]] ||
              want=$(printf '600 %s %s\nuser::rw-\ngroup::---\nother::---\n' "$victim" "$victim")
            diff <(rights "$held") <(printf '%s\n' "$want") >&2 || fail "user $victim, $what: the rights of the list changed"
          fi
          ;;
        stopped)
          [[ $status -eq 130 ]] || fail "user $victim, $what: exit status $status, not 130"
          check_shell_not_asked
          ;;
        *)
          check_error_report
          check_shell_not_asked
          ;;
      esac
      if [[ $what == hard-link-to-own ]]; then
        cmp -s "$home/profile" "$work/profile" || fail "user $victim, $what: the other name was written into"
        [[ $(stat -c %h "$home/profile") == 1 ]] || fail "user $victim, $what: the list still shares its file"
      fi
      diff "$work/before" <(snapshot "$shared" "$nodes" "$home") >&2 ||
        fail "user $victim, $what: something else changed or was left behind"
      echo "user $victim, $what: $expected"
    done
  done
}

# The opener starts with every signal at its default action and nothing
# blocked, whatever the program set for its own save (SIGXFSZ ignored) and
# whatever it was started with (here SIGHUP, SIGPIPE and SIGXFSZ ignored and
# SIGUSR1 and SIGTERM blocked): the stand-in opener becomes a reader of its
# own state (grep writes its two lines at once, when it ends).
case_opener_signals() {
  install_program "$root"
  touch "$root/a.txt"
  local seen=$work/log/opener-signals
  cat >"$fakebin/xdg-open" <<EOF
#!/bin/sh
exec grep -E '^Sig(Ign|Blk):' /proc/self/status >'$seen'
EOF
  run_program "$cwd" python3 -c '
import os, signal, sys
for sig in (signal.SIGHUP, signal.SIGPIPE, signal.SIGXFSZ):
    signal.signal(sig, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGTERM})
os.execvp(sys.argv[1], sys.argv[1:])'
  check_success
  wait_until_written "$seen" || fail "the opener was not started"
  local ignored blocked
  ignored=$(sed -n 's/^SigIgn:\t//p' "$seen")
  blocked=$(sed -n 's/^SigBlk:\t//p' "$seen")
  # glibc's posix_spawn leaves its own two signals (32 and 33, below
  # SIGRTMIN, which no program but the C library uses) ignored in every child.
  (( (16#$ignored & ~16#180000000) == 0 )) || fail "the opener started with signals ignored: $ignored"
  (( 16#$blocked == 0 )) || fail "the opener started with signals blocked: $blocked"
  echo "the opener started with SigIgn $ignored, SigBlk $blocked"
}

case $case_name in
  unreadable-folder) case_unreadable_folder ;;
  churn) case_churn ;;
  save-size-limit) case_save_size_limit ;;
  save-full-disk) case_save_full_disk ;;
  save-rename-fails) case_save_rename_fails ;;
  concurrent-runs) case_concurrent_runs ;;
  symlink-loop) case_symlink_loop ;;
  deep-tree) case_deep_tree ;;
  descriptor-limit) case_descriptor_limit ;;
  hostile-names) case_hostile_names ;;
  unreadable-root) case_unreadable_root ;;
  wide-folder) case_wide_folder ;;
  odd-names) case_odd_names ;;
  own-folder) case_own_folder ;;
  long-own-folder) case_long_own_folder ;;
  escaped-names) case_escaped_names ;;
  closed-stderr) case_closed_stderr ;;
  save-signals) case_save_signals ;;
  chmod-refused) case_chmod_refused ;;
  closed-folder) case_closed_folder ;;
  linked-list) case_linked_list ;;
  save-targets) case_save_targets ;;
  opener-signals) case_opener_signals ;;
  *) fail "unknown case" ;;
esac
echo "PASS [$case_name]"
