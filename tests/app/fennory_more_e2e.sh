#!/bin/bash
# More end-to-end runs of the real program, one case per call:
#   fennory_more_e2e.sh native PROGRAM CASE
#   fennory_more_e2e.sh wine   PROGRAM CASE HELPER_FOLDER
# HELPER_FOLDER holds the Windows test helpers (ResourceLanguages.exe,
# RecordArgs.exe).
# Each case builds its own tree, copies the program file into its root and
# starts it from another folder, then looks at what it left.
set -euo pipefail

mode=$1 program=$2 case_name=$3 helpers=${4:-}
source "$(dirname "${BASH_SOURCE[0]}")/../support/program_fixture.sh"
on_own_display "$mode" 1280x1024 "$0" "$@"
fixture_begin "$mode $case_name" "$mode"
export TZ=UTC
install_program "$root"

# make_deep_tree LETTER: 12,000 empty files in the folder $deep, some 3,500
# bytes below $root (14 folders of 249 LETTERs): about 45 MB of list.
make_deep_tree() {
  local i
  deep=$root
  for ((i = 0; i < 14; i++)); do deep+=/$(printf "$1%.0s" {1..249}); done
  mkdir -p "$deep"
  (cd "$deep" && for ((i = 0; i < 12000; i++)); do : >"f$i"; done)
}

# expect TIME PATH [TIME PATH...]: the expected files and their dates, as
# records for the list checker in $work/expected (TIME "=TEXT" is the date
# text the line shows; empty, any date).
expect() {
  printf '%s\t%s\0' "$@" >"$work/expected"
}

# ---------------------------------------------------------------------------
# Cases.

# Every resource of Fennory.exe is filed under Japanese, like its version
# record: the icon's two images, the form description, the icon group and
# the version record.
case_resources() {
  [[ $mode == wine ]] || fail "a case of the Windows build"
  "$wine_run" "$helpers/ResourceLanguages.exe" "$(wine_path "$program")" | tr -d '\r' >"$work/resources" ||
    fail "cannot list the resources"
  diff "$work/resources" - >&2 <<'EOF2' || fail "not the resources expected, each under 0411"
#3 #1 0411
#3 #2 0411
#3 #3 0411
#3 #4 0411
#3 #5 0411
#a TFORM1 0411
#e MAINICON 0411
#10 #1 0411
#18 #1 0411
EOF2
}

# The header is the same twelve bytes of code page 932 on a system whose code
# page lacks its characters (here 1252, whose dates have another format).
case_header_any_code_page() {
  [[ $mode == wine ]] || fail "a case of the Windows build"
  run_program "$cwd" FENNORY_WINE_LOCALE=en_US.UTF-8
  check_success
  expect "" "$program_name"
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected" --locale-dates
}

# On a Windows whose ANSI code page is UTF-8 (65001, as Windows 10 and 11
# set it for "Unicode UTF-8 for worldwide language support") the whole list
# is UTF-8 without a byte order mark, its header too, and names that code
# page 932 lacks are carried whole. Wine takes its ANSI code page from the
# locale of the character set alone, and a Unicode-only one (Hindi) gives
# 65001; the user's locale stays Japanese.
case_utf8_code_page() {
  [[ $mode == wine ]] || fail "a case of the Windows build"
  [[ $(LC_ALL=hi_IN.UTF-8 locale charmap 2>/dev/null) == UTF-8 ]] ||
    skip "no hi_IN.UTF-8 locale (scripts/install-deps.sh makes it)"
  local name
  mkdir -p "$root/写真/2025" "$root/書類"
  for name in 写真/2025/IMG_0001.jpg 書類/見積書.xlsx 한국어.txt a,b.txt; do printf 'x' >"$root/$name"; done
  run_program "$cwd" FENNORY_WINE_CTYPE=hi_IN.UTF-8
  check_success
  python3 - "$cwd/FileList.csv" "$(wine_path "$root")" "$program_name" <<'PYTHON' || fail "the list is not UTF-8 throughout"
import sys
data, root, program = open(sys.argv[1], "rb").read(), sys.argv[2], sys.argv[3]
problems = []
if data.startswith(b"\xef\xbb\xbf"):
    problems.append("a byte order mark")
try:
    text = data.decode("utf-8")
except UnicodeDecodeError as error:
    problems.append("not UTF-8: %s" % error)
    text = data.decode("utf-8", "replace")
lines = text.split("\r\n")
if lines[0] != "ファイル一覧":
    problems.append("the header is %r" % data[:24])
expected = [("", program), ("写真\\2025\\", "IMG_0001.jpg"), ("書類\\", "見積書.xlsx"), ("", "한국어.txt"), ("", "a,b.txt")]
for folder, name in expected:
    start = "%s\\%s,%s," % (root, folder, name)
    if sum(line.startswith(start) for line in lines) != 1:
        problems.append("not one line %r" % start)
if len(lines) != len(expected) + 2 or lines[-1] != "":
    problems.append("%d lines" % (len(lines) - 1))
for problem in problems:
    print("  " + problem)
sys.exit(1 if problems else 0)
PYTHON
}

# Each file's time is shown with the offset in force at its own date: in
# New York a summer time keeps daylight saving time whatever the date now.
case_daylight_saving() {
  printf 'x' >"$root/summer.txt"
  printf 'x' >"$root/winter.txt"
  touch -m -d '2024-07-01 12:00:00 UTC' "$root/summer.txt"
  touch -m -d '2024-12-02 12:00:00 UTC' "$root/winter.txt"
  run_program "$cwd" TZ=America/New_York
  check_success
  expect "=07/01/2024 08:00:00" summer.txt "=12/02/2024 07:00:00" winter.txt "" "$program_name"
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# A leap second (TZ=right/UTC) is shown as second 59 and fails nothing.
case_leap_second() {
  printf 'x' >"$root/leap.txt"
  touch -m -d @1483228826 "$root/leap.txt"  # 2016-12-31 23:59:60 in right/UTC
  [[ $(TZ=right/UTC date -d @1483228826 +%S) == 60 ]] || skip "no leap second data"
  run_program "$cwd" TZ=right/UTC
  check_success
  expect "=12/31/2016 23:59:59" leap.txt "" "$program_name"
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
}

# Times before 1601 and after 9999 leave the date field empty, the edges
# themselves are shown (the very first second of 1601 too, whose file time
# is 0), and the largest time a file can carry is safe. A
# file system that keeps such times (tmpfs) holds the program and its tree.
# Rows: name, seconds, the time shown ("_" for the blank; "." for an empty
# field), and "native" for a row that Wine cannot carry: it hands over times
# past its own range wrapped around (the smallest as 1970-01-01, the largest
# as a second before it), which no program can tell from real ones; and the
# first second of 1601, file time 0, which the Windows build takes for no time.
case_far_times() {
  local shm name seconds shown only
  shm=$(mktemp -d -p /dev/shm 2>/dev/null) || skip "no /dev/shm"
  cleanup_steps+=("rm -rf '$shm'")
  install_program "$shm"
  printf '\t%s\0' "$program_name" >"$work/expected"
  while read -r name seconds shown only; do
    [[ -z $only || $only == "$mode" ]] || continue
    printf 'x' >"$shm/$name"
    touch -m -d "@$seconds" "$shm/$name"
    [[ $(stat -c %Y "$shm/$name") == "$seconds" ]] || skip "tmpfs does not keep $seconds"
    [[ $shown == . ]] && shown="=" || shown=${shown/_/ }
    printf '%s\t%s\0' "$shown" "$name" >>"$work/expected"
  done <<'EOF2'
before-1601.txt -11644473601 .
first-1601.txt -11644473600 1601-01-01_00:00:00 native
second-1601.txt -11644473599 1601-01-01_00:00:01
last-9999.txt 253402300799 9999-12-31_23:59:59
year-10000.txt 253402300800 .
largest.txt 9223372036854775807 . native
smallest.txt -9223372036854775808 . native
EOF2
  program_dir=$shm run_program "$cwd"
  check_success
  check_list "$cwd/FileList.csv" "$shm" --expect "$work/expected"
}

# The new list keeps the permission bits of the list it replaces, and no
# other file is left beside it.
case_keep_mode() {
  printf 'old list\r\n' >"$cwd/FileList.csv"
  chmod 600 "$cwd/FileList.csv"
  run_program "$cwd"
  check_success
  [[ $(stat -c %a "$cwd/FileList.csv") == 600 ]] || fail "mode $(stat -c %a "$cwd/FileList.csv")"
  check_only "$cwd" FileList.csv
}

# Memory runs out while the list is made (the address space is limited): a
# message a user understands, status 1, the old list kept, no abort.
case_out_of_memory() {
  local limit=$((32 * 1024 * 1024))
  # A sanitizer build reserves far more address space than the limit, and
  # reports that it cannot: nothing to learn there.
  if LC_ALL=C grep -qa -e __asan_init -e __ubsan_handle "$program"; then
    skip "a sanitizer build"
  fi
  run_program "$cwd" prlimit --as=$limit
  [[ $status -eq 0 ]] || skip "the program does not run under the limit: $(head -c 300 "$work/stderr")"
  make_deep_tree d
  printf 'old list\r\n' >"$cwd/FileList.csv"
  : >"$shell_log"
  run_program "$cwd" prlimit --as=$limit
  [[ $status -eq 1 ]] || fail "exit status $status: $(head -c 300 "$work/stderr")"
  [[ $(cat "$work/stderr") == "Fennory: Out of memory." ]] || fail "report: $(head -c 300 "$work/stderr")"
  [[ $(cat "$cwd/FileList.csv") == $'old list\r' ]] || fail "the old list was changed"
  check_only "$cwd" FileList.csv
  check_shell_not_asked
}

# Under Wine: the user's short date pattern names the day of the week and
# quotes a text; the line shows both as the system does.
case_date_names_wine() {
  local key='HKCU\Control Panel\International' saved
  saved=$("$wine_run" reg query "$key" /v sShortDate 2>/dev/null | tr -d '\r' |
    awk '$1 == "sShortDate" { print $3 }')
  [[ -n $saved ]] || fail "cannot read the short date pattern"
  cleanup_steps+=("'$wine_run' reg add '$key' /v sShortDate /d '$saved' /f >/dev/null 2>&1")
  "$wine_run" reg add "$key" /v sShortDate /d "yyyy/MM/dd (ddd) 'day'" /f >/dev/null 2>&1 ||
    fail "cannot set the short date pattern"
  printf 'x' >"$root/friday.txt"
  touch -m -d '2024-01-05 03:04:06 UTC' "$root/friday.txt"
  run_program "$cwd"
  check_success
  expect "=2024/01/05 (金) day 3:04:06" friday.txt "" "$program_name"
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected" --locale-dates
}

# A locale whose formats name the month and the zone (nb_NO: "%d. %b %Y",
# "kl. %H.%M %z"): the line shows them as the C library does; a file of
# midnight shows the date alone.
case_date_names() {
  LC_ALL=nb_NO.UTF-8 true 2>/dev/null && [[ $(LC_ALL=nb_NO.UTF-8 locale d_fmt) == '%d. %b %Y' ]] ||
    fail "no locale nb_NO.UTF-8 (scripts/install-deps.sh makes it)"
  printf 'x' >"$root/winter.txt"
  printf 'x' >"$root/summer.txt"
  printf 'x' >"$root/midnight.txt"
  touch -m -d '2024-01-05 03:04:06 UTC' "$root/winter.txt"
  touch -m -d '2024-07-05 03:04:06 UTC' "$root/summer.txt"
  touch -m -d '2024-03-03 23:00:00 UTC' "$root/midnight.txt"
  run_program "$cwd" LC_ALL=nb_NO.UTF-8 TZ=Europe/Oslo
  check_success
  expect "=05. jan. 2024 kl. 04.04 +0100" winter.txt "=05. juli 2024 kl. 05.04 +0200" summer.txt \
    "=04. mars 2024" midnight.txt "" "$program_name"
  check_list "$cwd/FileList.csv" "$root" --expect "$work/expected" --locale-dates
}

# The shell is handed the full path of the list just written, as the system
# spells it: a stand-in application, associated with .csv for this run only,
# records (in UTF-8) what it was asked to open. Started from folders whose
# names the code page cannot carry (Hangul) or would carry as another
# character (é, and ¥, whose look-alike is the backslash), it is still the
# list's own path.
case_shell_full_path() {
  [[ $mode == wine ]] || fail "a case of the Windows build"
  local record=$work/log/opened.txt dir
  open_csv_with "$helpers/RecordArgs.exe" "$record"
  expect "" "$program_name"
  for dir in cwd 한글-cwd café-cwd 'a¥b-cwd'; do
    mkdir -p "$work/$dir"
    rm -f "$record"
    run_program "$work/$dir"
    check_success
    check_list "$work/$dir/FileList.csv" "$root" --expect "$work/expected"
    check_only "$work/$dir" FileList.csv
    wait_until_written "$record" || true
    [[ $(cat "$record" 2>/dev/null) == "$(wine_path "$work/$dir/FileList.csv")" ]] ||
      fail "started in $dir, asked to open: $(cat "$record" 2>/dev/null)"
  done
}

# Under Wine: the new list keeps the protection of the list it replaces. Its
# access rules are the old ones as Windows tells them; Wine maps them to the
# permission bits, so an old list others could not read stays so (Wine
# gives the group what the owner has, less the umask). A read-only old list
# is not replaced: the error box, a failed run, the old list as it was and
# nothing beside it. Rows: old mode, then the new mode as a pattern or
# "refused".
case_keep_protection() {
  [[ $mode == wine ]] || fail "a case of the Windows build"
  local old expected new
  expect "" "$program_name"
  while read -r old expected; do
    printf 'old list\r\n' >"$cwd/FileList.csv"
    chmod "$old" "$cwd/FileList.csv"
    cp -p "$cwd/FileList.csv" "$work/old-list"
    : >"$shell_log"
    if [[ $expected == refused ]]; then
      run_to_error_box "$cwd"
      [[ $status -ne 0 ]] || fail "mode $old: the refused save exited with status 0"
      cmp -s "$cwd/FileList.csv" "$work/old-list" || fail "mode $old: the old list was changed"
      [[ $(stat -c %a "$cwd/FileList.csv") == "$old" ]] || fail "mode $old: the old list's mode changed"
    else
      run_program "$cwd"
      check_success
      check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
      new=$(stat -c %a "$cwd/FileList.csv")
      [[ $new =~ ^$expected$ ]] || fail "mode $old became $new"
    fi
    check_only "$cwd" FileList.csv
    chmod 644 "$cwd/FileList.csv"
  done <<'EOF2'
644 644
600 [67][0-7]0
640 [67][0-7]0
444 refused
EOF2
}

# Under Wine, over POSIX symbolic links: a "FileList.csv" that is a link
# (absolute, relative, a chain, to a list not made yet) stands for its
# target, which gets the new list in its own folder; the links stay as they
# were, and nothing else is left in either folder. A loop of links, a link to
# a device, and a link or a list that another user planted in a shared
# folder (sticky, writable by all) are refused: the error box, and the
# links, their targets and the planted list as they were, alone. A planted
# link to a file that does not exist is refused without that file ever being
# made (as root, every opening there is watched). A second name (a hard link)
# of one of the user's files in a shared folder is replaced, never written
# into: the file keeps what it held.
case_linked_list() {
  [[ $mode == wine ]] || fail "a case of the Windows build"
  local lists=$work/lists target=$work/lists/real.csv row
  expect "" "$program_name"
  local refused
  for row in absolute relative chain dangling loop device planted planted-list planted-dangling shared-hard-link; do
    rm -rf "$lists" "$cwd"/*
    mkdir "$lists"
    chmod 755 "$cwd"
    : >"$shell_log"
    [[ $row == *dangling || $row == loop || $row == device ]] || printf 'old list\r\n' >"$target"
    case $row in
      absolute) ln -s "$target" "$cwd/FileList.csv" ;;
      relative | dangling) ln -s ../lists/real.csv "$cwd/FileList.csv" ;;
      chain) ln -s hop.csv "$cwd/FileList.csv" && ln -s ../lists/real.csv "$cwd/hop.csv" ;;
      loop) ln -s hop.csv "$cwd/FileList.csv" && ln -s FileList.csv "$cwd/hop.csv" ;;
      device) mknod -m 666 "$lists/null" c 1 3 && ln -s ../lists/null "$cwd/FileList.csv" ;;
      planted)
        chmod 1777 "$cwd"
        setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$target" "$cwd/FileList.csv" ;;
      planted-list)
        chmod 1777 "$cwd"
        setpriv --reuid=65534 --regid=65534 --clear-groups \
          bash -c 'umask 0 && printf "old list\r\n" >"$1"' x "$cwd/FileList.csv" ;;
      planted-dangling)
        chmod 1777 "$cwd"
        setpriv --reuid=65534 --regid=65534 --clear-groups ln -s ../lists/real.csv "$cwd/FileList.csv"
        rm -f "$work/armed" "$work/made"
        if [[ $(id -u) == 0 ]]; then
          python3 "$waiter" hold-open "$lists" 'real.csv' --ready "$work/armed" --timeout 100 -- \
            touch "$work/made" &
          background_pids+=("$!")
          wait_for_file "$work/armed" "$!" || fail "$row: cannot watch the openings of $lists"
        fi ;;
      # As another user could make it where hard links are not protected.
      shared-hard-link) chmod 1777 "$cwd" && ln "$target" "$cwd/FileList.csv" ;;
    esac
    find "$cwd" -type l -printf '%p %l %U\n' | sort >"$work/links"
    find "$lists" -printf '%p %y %s\n' | sort >"$work/targets"
    [[ $row == loop || $row == device || $row == planted* ]] && refused=1 || refused=0
    if ((refused)); then
      run_to_error_box "$cwd"
      [[ $status -ne 0 ]] || fail "$row: the refused save exited with status 0"
      check_shell_not_asked
      diff <(find "$lists" -printf '%p %y %s\n' | sort) "$work/targets" >&2 || fail "$row: the target changed"
      [[ $row == device || $row == loop || $row == *dangling ]] || cmp -s "$target" <(printf 'old list\r\n') || fail "$row: the target changed"
      [[ ! -e $work/made ]] || fail "$row: the file the link leads to was made"
      if [[ $row == planted-list ]]; then
        [[ $(stat -c %u "$cwd/FileList.csv") == 65534 ]] && cmp -s "$cwd/FileList.csv" <(printf 'old list\r\n') ||
          fail "$row: the planted list changed"
      fi
    elif [[ $row == shared-hard-link ]]; then
      run_program "$cwd"
      check_success
      check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
      cmp -s "$target" <(printf 'old list\r\n') || fail "$row: the user's file was written into"
      [[ $(stat -c %h "$target") == 1 ]] || fail "$row: the list still shares the user's file"
      check_only "$lists" real.csv
    else
      run_program "$cwd"
      check_success
      check_list "$target" "$root" --expect "$work/expected"
      check_only "$lists" real.csv
    fi
    diff <(find "$cwd" -type l -printf '%p %l %U\n' | sort) "$work/links" >&2 || fail "$row: the links changed"
    [[ -z $(find "$cwd" ! -type l ! -path "$cwd" ! -path "$cwd/FileList.csv") ]] ||
      fail "$row: something was left beside the links"
    echo "link $row: $( ((refused)) && echo refused || echo 'the list saved')"
  done
}

# Runs started at once in one folder each save their own list: every one
# ends with status 0, the list there is whole, and nothing is left beside it.
# Several rounds, as the runs meet at the save only now and then.
case_concurrent_runs() {
  local round i pids st
  expect "" "$program_name"
  for ((round = 1; round <= 6; round++)); do
    pids=()
    for ((i = 0; i < 4; i++)); do
      start_program "$cwd" "$work/stderr-$i"
      pids+=($!)
    done
    for ((i = 0; i < 4; i++)); do
      set +e
      wait "${pids[i]}"
      st=$?
      set -e
      [[ $st -ne 124 ]] || fail "round $round: a run did not end by itself (an error box waits?)"
      [[ $st -eq 0 ]] || fail "round $round: a run ended with status $st: $(head -c 2000 "$work/stderr-$i")"
      [[ $mode != native || ! -s $work/stderr-$i ]] ||
        fail "round $round: unexpected error output: $(head -c 2000 "$work/stderr-$i")"
    done
    check_list "$cwd/FileList.csv" "$root" --expect "$work/expected"
    check_only "$cwd" FileList.csv
  done
}

# A run killed (SIGKILL) while it writes the list leaves nothing behind: the
# old list stays, and a later run started in the program's folder lists
# exactly the tree. The kill is sent as soon as the run writes to a file of
# the current directory (the nameless list it is making), by wait_for.py,
# which watches the folder.
case_killed_save() {
  local i caught=0 try
  make_deep_tree k
  printf 'old list\r\n' >"$cwd/FileList.csv"
  for ((try = 0; try < 20 && !caught; try++)); do
    if (cd "$cwd" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" \
          python3 "$waiter" kill-while-writing . -- "$root/$program_name") 2>/dev/null; then
      caught=1
    else
      printf 'old list\r\n' >"$cwd/FileList.csv"
    fi
  done
  [[ $caught == 1 ]] || skip "never caught a run while it saved"
  [[ $(cat "$cwd/FileList.csv") == $'old list\r' ]] || fail "the old list was changed"
  check_only "$cwd" FileList.csv
  # Started in its own folder after the killed run, the program lists the
  # tree and nothing that run may have left.
  { expect_files "$root" "$program_name"
    for ((i = 0; i < 12000; i++)); do printf '\t%s\0' "${deep#"$root"/}/f$i"; done
  } >"$work/expected"
  run_program "$root"
  check_success
  check_list "$root/FileList.csv" "$root" --expect "$work/expected"
}

case $case_name in
  resources) case_resources ;;
  daylight-saving) case_daylight_saving ;;
  leap-second) case_leap_second ;;
  far-times) case_far_times ;;
  keep-mode) case_keep_mode ;;
  out-of-memory) case_out_of_memory ;;
  date-names) case_date_names ;;
  killed-save) case_killed_save ;;
  date-names-wine) case_date_names_wine ;;
  header-any-code-page) case_header_any_code_page ;;
  utf8-code-page) case_utf8_code_page ;;
  shell-full-path) case_shell_full_path ;;
  keep-protection) case_keep_protection ;;
  concurrent-runs) case_concurrent_runs ;;
  linked-list) case_linked_list ;;
  *) fail "unknown case" ;;
esac
echo "PASS [$mode $case_name]"
