#!/bin/bash
# Fault injection on the real native program, one case per call:
#   fennory_faults.sh PROGRAM CASE
# Cases: unreadable-folder, churn, save-size-limit, save-full-disk,
# save-rename-fails, concurrent-runs, symlink-loop, deep-tree, wide-folder,
# odd-names.
#
# The program file is copied into the root of a fresh tree and started from
# another current directory in the C.UTF-8 locale, with a stand-in xdg-open
# first on PATH. Anything it prints counts as its error output. Exit status 77 means the case cannot run here (skipped).
set -euo pipefail

program=$1 case_name=$2
export TZ=UTC

fail() {
  echo "FAIL [$case_name]: $*" >&2
  exit 1
}
skip() {
  echo "SKIP [$case_name]: $*"
  exit 77
}

work=$(mktemp -d)
background_pids=()
cleanup() {
  local pid
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n ${FENNORY_FAULTS_IN_NAMESPACE:-} ]]; then umount "$cwd" 2>/dev/null || true; fi
  chmod -R u+rwx "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # unprivileged runs must reach the tree

source "$(dirname "${BASH_SOURCE[0]}")/../support/program_fixture.sh"
make_program_fixture

install_program() { # install_program DIR
  mkdir -p "$1"
  cp "$program" "$1/fennory"
  chmod 755 "$1/fennory"
}

# run_program DIR PROGRAM_DIR [PREFIX...]: starts PROGRAM_DIR/fennory from
# DIR, bounded in time; sets $status, leaves its error output in
# $work/stderr.
run_program() {
  local dir=$1 program_dir=$2
  shift 2
  set +e
  # Its output goes through a pipe: a file-size limit given to the program
  # must not stop its error report.
  (cd "$dir" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" "$@" \
    timeout 120 "$program_dir/fennory") 2>&1 | cat >"$work/stderr"
  status=${PIPESTATUS[0]}
  set -e
  [[ $status -ne 124 ]] || fail "the program did not end by itself"
}

check_success() {
  [[ $status -eq 0 ]] || fail "exit status $status: $(head -c 2000 "$work/stderr")"
  [[ ! -s $work/stderr ]] || fail "unexpected error output: $(head -c 2000 "$work/stderr")"
}

# check_error_report: the run failed and said so, in one "Fennory: " line.
check_error_report() {
  [[ $status -ne 0 ]] || fail "the failed run exited with status 0"
  grep -q '^Fennory: .' "$work/stderr" || fail "no error report on standard error: $(cat "$work/stderr")"
}

# check_format CSV: the header line first, CR LF after every line and no
# other CR or LF, every further line "folder/,name,date" with the folder
# below ROOT. Leaves the lines without their CR in $work/lines.
check_format() {
  local csv=$1 root_dir=${2:-$root}
  [[ -f $csv ]] || fail "no $csv"
  printf 'ファイル一覧\r\n' >"$work/header"
  cmp -s <(head -c "$(stat -c %s "$work/header")" "$csv") "$work/header" ||
    fail "$csv does not begin with the header line"
  LC_ALL=C sed 's/\r$//' "$csv" >"$work/lines"
  ! LC_ALL=C grep -q $'\r' "$work/lines" || fail "a CR that does not end a line in $csv"
  cmp -s <(LC_ALL=C awk 'BEGIN { ORS = "\r\n" } { print }' "$work/lines") "$csv" ||
    fail "a line of $csv does not end with CR LF"
  # The C.UTF-8 date text: mm/dd/yyyy, then the time unless it is midnight.
  LC_ALL=C awk -v root="$root_dir/" '
    NR == 1 { next }
    {
      n = split($0, f, ",")
      if (n != 3 || substr(f[1], 1, length(root)) != root || f[1] !~ /\/$/ || f[2] == "" ||
          f[3] !~ /^[0-9][0-9]\/[0-9][0-9]\/[0-9][0-9][0-9][0-9]( [0-9][0-9]:[0-9][0-9]:[0-9][0-9])?$/) {
        print "malformed line " NR ": " $0; exit 1
      }
    }' "$work/lines" >&2 || fail "$csv holds a malformed line"
}

# listed FILE: the files a checked list names, as paths relative to the
# root, one per line, in list order.
listed() {
  LC_ALL=C awk -F, -v root="$root/" 'NR > 1 { print substr($1, length(root) + 1) $2 }' "$work/lines"
}

# expect_exactly EXPECTED_FILE: the list names each expected file once and
# nothing else.
expect_exactly() {
  if ! diff <(listed | LC_ALL=C sort) <(LC_ALL=C sort "$1") >"$work/diff"; then
    echo "--- listed / +++ expected:" >&2
    head -40 "$work/diff" >&2
    fail "the list does not name exactly the expected files"
  fi
}

# The first five lines of the input, all of it read (no broken pipe).
first5() {
  head -5
  cat >/dev/null
}

# All regular files below the root (the trees here hold no names beginning
# with a dot).
all_files() {
  find "$root" -type f -printf '%P\n'
}

# check_only DIR NAME...: DIR holds exactly these entries (no temporary file
# is left behind).
check_only() {
  local dir=$1
  shift
  diff <(ls -A "$dir" | LC_ALL=C sort) <(printf '%s\n' "$@" | LC_ALL=C sort) >&2 ||
    fail "unexpected entries in $dir"
}

# fill DIR COUNT PREFIX: COUNT empty files DIR/PREFIX000000.dat and on.
fill() {
  mkdir -p "$1"
  (cd "$1" && seq -f "$3%06.0f.dat" 0 $(($2 - 1)) | xargs touch -d '2024-01-02 03:04:06')
}

# ---------------------------------------------------------------------------

# A folder that cannot be read, one that can be read but not searched, one
# with neither right, and a file without any rights, seen by an unprivileged
# user: the folders are passed over without a word, everything else is listed.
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
  printf '%s\n' fennory a.txt open/b.txt open/secret.bin zz/c.txt >"$work/expected"

  run_program "$cwd" "$root" setpriv --reuid=65534 --regid=65534 --clear-groups
  check_success
  check_format "$cwd/FileList.csv"
  expect_exactly "$work/expected"
}

# Two other processes create, move and delete files and folders all over a
# tree of 55,000 files while the program walks it, several times. Every run
# ends well and lists every file that stayed put exactly once.
case_churn() {
  install_program "$root"
  mkdir -p "$root"/d{00..49}/s{0..9}
  printf '%s\n' "$root"/d{00..49}/s{0..9}/f{000..099}.txt | xargs touch -d '2024-01-02 03:04:06'
  fill "$root/hot" 5000 h
  all_files | LC_ALL=C sort >"$work/stable"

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
  local i
  for ((i = 0; i < 600; i++)); do
    [[ -s $progress ]] && break
    sleep 0.1
  done
  [[ -s $progress ]] || fail "the churn process did not start"

  # The runs follow each other closely; their lists are checked afterwards.
  local run
  for run in 1 2 3 4 5 6 7 8; do
    rm -f "$cwd/FileList.csv"
    run_program "$cwd" "$root"
    check_success
    mv "$cwd/FileList.csv" "$work/list$run"
  done
  touch "$stop"
  wait "${background_pids[@]}" 2>/dev/null || true
  background_pids=()

  local dups missing strange changed=
  for run in 1 2 3 4 5 6 7 8; do
    check_format "$work/list$run"
    listed | LC_ALL=C sort >"$work/listed"
    dups=$(uniq -d "$work/listed" | LC_ALL=C comm -12 "$work/stable" - | first5)
    [[ -z $dups ]] || fail "run $run listed files twice: $dups"
    missing=$(LC_ALL=C comm -23 "$work/stable" "$work/listed" | first5)
    [[ -z $missing ]] || fail "run $run lost files that stayed put: $missing"
    LC_ALL=C comm -13 "$work/stable" "$work/listed" >"$work/changing"
    strange=$(grep -vE '^d[0-9]{2}/s[0-9]/(churn[0-9]+(-moved)?/(inner/[0-9]{2}\.tmp|[a-j]\.txt)|cf[0-9]+\.txt|flip)$|^hot/t[0-9]+\.tmp$' \
      "$work/changing" | first5 || true)
    [[ -z $strange ]] || fail "run $run listed files that never existed: $strange"
    changed+=" $(wc -l <"$work/changing")"
  done
  echo "churn: $(cat "$progress") rounds of changes during 8 runs; changing files listed per run:$changed"
}

# A tree whose list is far larger than what may still be written.
make_big_list_tree() {
  install_program "$root"
  local d
  for d in one two three; do
    fill "$root/a-folder-with-a-rather-long-name-$d" 1000 "a-file-with-a-rather-long-name-too-"
  done
}

# check_nothing_lost: the old list is as it was, no temporary file is left,
# and nothing was opened.
check_nothing_lost() {
  cmp -s "$cwd/FileList.csv" "$work/old-list" || fail "the old FileList.csv was changed"
  check_only "$cwd" FileList.csv
  [[ ! -s $shell_log ]] || fail "the shell was asked to open a list that was not saved"
}

put_old_list() {
  printf 'ファイル一覧\r\n/old/,list.txt,01/02/2020 03:04:05\r\n' >"$cwd/FileList.csv"
  cp "$cwd/FileList.csv" "$work/old-list"
}

# The file-size limit (bash counts it in KiB) stops the save part-way: after
# nothing, and after some of the list.
case_save_size_limit() {
  make_big_list_tree
  local limit
  for limit in 0 64; do
    put_old_list
    run_program "$cwd" "$root" bash -c "ulimit -f $limit && exec \"\$@\"" limit
    check_error_report
    check_nothing_lost
  done
}

# A full disk: the current directory is a small file system of its own, in a
# mount namespace of this test alone.
case_save_full_disk() {
  if [[ -z ${FENNORY_FAULTS_IN_NAMESPACE:-} ]]; then
    unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace here"
    trap - EXIT
    cleanup
    FENNORY_FAULTS_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$program" "$case_name"
  fi
  mount -t tmpfs -o size=64k fennory-full "$cwd" 2>/dev/null || skip "cannot mount a small file system"
  make_big_list_tree
  put_old_list
  run_program "$cwd" "$root"
  check_error_report
  check_nothing_lost
  umount "$cwd"
}

# The last step of the save, putting the new list in place, fails: the name
# is taken by a folder.
case_save_rename_fails() {
  install_program "$root"
  touch "$root/a.txt"
  mkdir "$cwd/FileList.csv"
  touch "$cwd/FileList.csv/kept"
  run_program "$cwd" "$root"
  check_error_report
  check_only "$cwd" FileList.csv
  check_only "$cwd/FileList.csv" kept
  [[ ! -s $shell_log ]] || fail "the shell was asked to open a list that was not saved"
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

  run_program "$cwd" "$rootA" && check_success && check_format "$cwd/FileList.csv" "$rootA"
  mv "$cwd/FileList.csv" "$work/listA"
  run_program "$cwd" "$rootB" && check_success && check_format "$cwd/FileList.csv" "$rootB"
  mv "$cwd/FileList.csv" "$work/listB"
  [[ $(wc -l <"$work/listA") -eq 8002 && $(wc -l <"$work/listB") -eq 9002 ]] ||
    fail "the lists of the single runs are not complete"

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
  printf '%s\n' fennory a.txt sub/f.txt sub/deeper/g.txt >"$work/expected"
  run_program "$cwd" "$root"
  check_success
  check_format "$cwd/FileList.csv"
  expect_exactly "$work/expected"
}

# As deep as the path limit allows: one-letter folders until the folder path
# (with its separator) has the longest length an open may take, a file at
# the bottom and one halfway; started with the usual 1024 open files, less
# than the depth. A folder one level deeper cannot be opened by its path:
# passed over or listed, the run ends well.
case_deep_tree() {
  install_program "$root"
  local path_max depth bottom
  path_max=$(getconf PATH_MAX "$root")
  depth=$(((path_max - 1 - ${#root} - 1) / 2))
  bottom=$root$(printf '/a%.0s' $(seq "$depth"))
  mkdir -p "$bottom"
  ((${#bottom} + 1 < path_max)) || fail "the test tree is too deep"
  touch "$root/top.txt" "$root$(printf '/a%.0s' $(seq $((depth / 2))))/mid.txt"
  # The file's own path is longer than the limit: made from inside.
  (cd "$bottom" && touch z.txt && mkdir a && touch a/beyond.txt)
  all_files | grep -v '/beyond\.txt$' >"$work/expected"
  [[ $(wc -l <"$work/expected") -eq 4 ]] || fail "the test tree is not as built"

  run_program "$cwd" "$root" bash -c 'ulimit -Sn 1024 && exec "$@"' limit
  check_success
  check_format "$cwd/FileList.csv"
  # The file beyond the limit may or may not be listed.
  listed | grep -v '/beyond\.txt$' >"$work/listed-within" || true
  diff <(LC_ALL=C sort "$work/listed-within") <(LC_ALL=C sort "$work/expected") >/dev/null ||
    fail "the deep tree is not listed as it should be: $(listed | cut -c1-60 | tr '\n' ' ')"
  echo "depth $depth; beyond the limit listed: $(listed | grep -c '/beyond\.txt$' || true)"
}

# 100,000 files in one folder.
case_wide_folder() {
  install_program "$root"
  fill "$root/big" 100000 f
  touch "$root/after.txt"
  all_files >"$work/expected"
  run_program "$cwd" "$root"
  check_success
  check_format "$cwd/FileList.csv"
  expect_exactly "$work/expected"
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
  local shown=(
    'line?break.txt' 'carriage?return.txt' 'both??.txt' 'bad??.txt'
    'cut??.txt' '表.txt' 'a,b.txt' $'tab\there.txt'
  )
  local i
  : >"$work/expected"
  for i in "${!names[@]}"; do
    touch "$root/${names[$i]}"
    printf '%s/,%s\n' "$root" "${shown[$i]}" >>"$work/expected"
  done
  mkdir "$root/"$'dir\nname' "$root/"$'bad\xc3'
  touch "$root/"$'dir\nname/inner.txt' "$root/"$'bad\xc3/x.txt'
  printf '%s\n' "$root/dir?name/,inner.txt" "$root/bad?/,x.txt" "$root/,fennory" >>"$work/expected"

  run_program "$cwd" "$root"
  check_success
  local csv=$cwd/FileList.csv
  [[ -f $csv ]] || fail "no FileList.csv"
  LC_ALL=C sed 's/\r$//' "$csv" >"$work/lines"
  ! LC_ALL=C grep -q $'\r' "$work/lines" || fail "a CR inside a line"
  [[ $(wc -l <"$work/lines") -eq $((${#names[@]} + 3 + 1)) ]] ||
    fail "not one line per file: $(wc -l <"$work/lines") lines for $((${#names[@]} + 3)) files"
  # Each line without its date: folder, comma, name.
  if ! diff <(tail -n +2 "$work/lines" | LC_ALL=C sed 's/,[^,]*$//' | LC_ALL=C sort) \
       <(LC_ALL=C sort "$work/expected") >"$work/diff"; then
    echo "--- listed / +++ expected:" >&2
    cat -A "$work/diff" >&2
    fail "names are not written as the rule says"
  fi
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
  wide-folder) case_wide_folder ;;
  odd-names) case_odd_names ;;
  *) fail "unknown case" ;;
esac
echo "PASS [$case_name]"
