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

if [[ $mode == wine ]]; then
  if [[ -z ${FENNORY_E2E_ON_DISPLAY:-} ]]; then
    exec xvfb-run -a -n $((200 + RANDOM % 2000)) -s '-screen 0 1280x1024x24' \
      env FENNORY_E2E_ON_DISPLAY=1 bash "$0" "$@"
  fi
fi
# Every Windows program runs through wine-run, which sets Wine's environment.
wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/wine-run
export TZ=UTC

fail() {
  echo "FAIL [$mode $case_name]: $*" >&2
  exit 1
}

work=$(mktemp -d)
cleanup() {
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

source "$(dirname "${BASH_SOURCE[0]}")/../support/program_fixture.sh"
make_program_fixture

case $mode in
  native) program_name=fennory ;;
  wine) program_name=Fennory.exe ;;
  *) fail "unknown mode $mode" ;;
esac
cp "$program" "$root/$program_name"

# run_program [VAR=VALUE...]: starts the program from $cwd with the given
# environment (natively in C.UTF-8, under Wine in the Japanese locale unless
# FENNORY_WINE_LOCALE is given), bounded in time; sets $status, error output
# in $work/stderr.
run_program() {
  set +e
  case $mode in
    native)
      (cd "$cwd" && env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" "$@" \
        timeout 60 "$root/$program_name") >"$work/stdout" 2>"$work/stderr"
      ;;
    wine)
      (cd "$cwd" && env PATH="$fakebin:$PATH" "$@" \
        timeout 120 "$wine_run" "$root/$program_name") >"$work/stdout" 2>"$work/stderr"
      ;;
  esac
  status=$?
  set -e
  [[ $status -ne 124 ]] || fail "the program did not end by itself"
}

check_success() {
  [[ $status -eq 0 ]] || fail "exit status $status: $(cat "$work/stderr")"
  [[ $mode != native || ! -s $work/stderr ]] || fail "unexpected error output: $(cat "$work/stderr")"
}

# list_line NAME: the line of the file NAME in $cwd/FileList.csv, without CR.
list_line() {
  LC_ALL=C grep -a ",$1," "$cwd/FileList.csv" | tr -d '\r' || true
}

# ---------------------------------------------------------------------------
# Cases.

# Every resource of Fennory.exe is filed under Japanese, like its version
# record.
case_resources() {
  [[ $mode == wine ]] || fail "a case of the Windows build"
  "$wine_run" "$helpers/ResourceLanguages.exe" "$(printf 'Z:%s' "${program//\//\\}")" \
    | tr -d '\r' >"$work/resources" || fail "cannot list the resources"
  cat "$work/resources" >&2
  [[ $(wc -l <"$work/resources") -ge 3 ]] || fail "form, icon and version record expected"
  grep -q '^#a TFORM1 ' "$work/resources" || fail "no form description TFORM1"
  ! grep -v ' 0411$' "$work/resources" >&2 || fail "resources under another language than 0411"
}

# The header is the same twelve bytes of code page 932 whatever code page
# the system has (here 1252).
case_header_any_code_page() {
  [[ $mode == wine ]] || fail "a case of the Windows build"
  run_program FENNORY_WINE_LOCALE=en_US.UTF-8
  check_success
  cmp <(head -c 14 "$cwd/FileList.csv") <(printf '\x83\x74\x83\x40\x83\x43\x83\x8b\x88\xea\x97\x97\r\n') >&2 ||
    fail "header: $(head -c 14 "$cwd/FileList.csv" | od -An -tx1)"
}

# Each file's time is shown with the offset in force at its own date: in
# New York a summer time keeps daylight saving time whatever the date now.
case_daylight_saving() {
  printf 'x' >"$root/summer.txt"
  printf 'x' >"$root/winter.txt"
  touch -m -d '2024-07-01 12:00:00 UTC' "$root/summer.txt"
  touch -m -d '2024-12-02 12:00:00 UTC' "$root/winter.txt"
  run_program TZ=America/New_York
  check_success
  [[ $(list_line summer.txt) == *",07/01/2024 08:00:00" ]] || fail "summer: $(list_line summer.txt)"
  [[ $(list_line winter.txt) == *",12/02/2024 07:00:00" ]] || fail "winter: $(list_line winter.txt)"
}

# A leap second (TZ=right/UTC) is shown as second 59 and fails nothing.
case_leap_second() {
  printf 'x' >"$root/leap.txt"
  touch -m -d @1483228826 "$root/leap.txt"  # 2016-12-31 23:59:60 in right/UTC
  [[ $(TZ=right/UTC date -d @1483228826 +%S) == 60 ]] || { echo "no leap second data"; exit 77; }
  run_program TZ=right/UTC
  check_success
  [[ $(list_line leap.txt) == *",12/31/2016 23:59:59" ]] || fail "leap: $(list_line leap.txt)"
}

# Times before 1601 and after 9999 leave the date field empty, the edges
# themselves are shown, and the largest time a file can carry is safe. A
# file system that keeps such times (tmpfs) holds the program and its tree.
case_far_times() {
  local shm
  shm=$(mktemp -d -p /dev/shm 2>/dev/null) || { echo "no /dev/shm"; exit 77; }
  trap "rm -rf '$shm'; cleanup" EXIT
  cp "$program" "$shm/$program_name"
  local name seconds
  while read -r name seconds; do
    printf 'x' >"$shm/$name"
    touch -m -d "@$seconds" "$shm/$name"
    [[ $(stat -c %Y "$shm/$name") == "$seconds" ]] || { echo "tmpfs does not keep $seconds"; exit 77; }
  done <<'EOF2'
before-1601.txt -11644473601
first-1601.txt -11644473599
last-9999.txt 253402300799
year-10000.txt 253402300800
largest.txt 9223372036854775807
smallest.txt -9223372036854775808
EOF2
  root=$shm run_program
  check_success
  local expected
  while read -r name expected; do
    [[ $(list_line "$name") == "$shm/,$name,$expected" ]] || fail "$name: $(list_line "$name")"
  done <<'EOF2'
before-1601.txt
first-1601.txt 01/01/1601 00:00:01
last-9999.txt 12/31/9999 23:59:59
year-10000.txt
largest.txt
smallest.txt
EOF2
}

# The new list keeps the permission bits of the list it replaces, and no
# other file is left beside it.
case_keep_mode() {
  printf 'old list\r\n' >"$cwd/FileList.csv"
  chmod 600 "$cwd/FileList.csv"
  run_program
  check_success
  [[ $(stat -c %a "$cwd/FileList.csv") == 600 ]] || fail "mode $(stat -c %a "$cwd/FileList.csv")"
  [[ $(ls -A "$cwd") == FileList.csv ]] || fail "left beside the list: $(ls -A "$cwd")"
}

# Memory runs out while the list is made (the address space is limited): a
# message a user understands, status 1, the old list kept, no abort.
case_out_of_memory() {
  local limit=$((32 * 1024 * 1024)) deep=$root i
  # A sanitizer build reserves far more address space than the limit, and
  # reports that it cannot: nothing to learn there.
  if LC_ALL=C grep -qa -e __asan_init -e __ubsan_handle "$program"; then
    echo "a sanitizer build"
    exit 77
  fi
  run_program prlimit --as=$limit
  [[ $status -eq 0 ]] || { echo "the program does not run under the limit: $(head -c 300 "$work/stderr")"; exit 77; }
  # About 45 MB of list: 12,000 files below a path of some 3,500 bytes.
  for ((i = 0; i < 14; i++)); do deep+=/$(printf 'd%.0s' {1..249}); done
  mkdir -p "$deep"
  (cd "$deep" && for ((i = 0; i < 12000; i++)); do : >"f$i"; done)
  printf 'old list\r\n' >"$cwd/FileList.csv"
  : >"$shell_log"
  run_program prlimit --as=$limit
  [[ $status -eq 1 ]] || fail "exit status $status: $(head -c 300 "$work/stderr")"
  [[ $(cat "$work/stderr") == "Fennory: Out of memory." ]] || fail "report: $(head -c 300 "$work/stderr")"
  [[ $(cat "$cwd/FileList.csv") == $'old list\r' ]] || fail "the old list was changed"
  [[ $(ls -A "$cwd") == FileList.csv ]] || fail "left beside the list: $(ls -A "$cwd")"
  [[ ! -s $shell_log ]] || fail "the shell was asked to open a list that was not saved"
}

# Under Wine: the user's short date pattern names the day of the week and
# quotes a text; the line shows both as the system does.
case_date_names_wine() {
  local key='HKCU\Control Panel\International' saved
  saved=$("$wine_run" reg query "$key" /v sShortDate 2>/dev/null | tr -d '\r' |
    awk '$1 == "sShortDate" { print $3 }')
  [[ -n $saved ]] || fail "cannot read the short date pattern"
  trap "'$wine_run' reg add '$key' /v sShortDate /d '$saved' /f >/dev/null 2>&1; cleanup" EXIT
  "$wine_run" reg add "$key" /v sShortDate /d "yyyy/MM/dd (ddd) 'day'" /f >/dev/null 2>&1 ||
    fail "cannot set the short date pattern"
  printf 'x' >"$root/friday.txt"
  touch -m -d '2024-01-05 03:04:06 UTC' "$root/friday.txt"
  run_program
  check_success
  [[ $(list_line friday.txt | iconv -f CP932 -t UTF-8) == *",2024/01/05 (金) day 3:04:06" ]] ||
    fail "friday: $(list_line friday.txt | iconv -f CP932 -t UTF-8)"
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
  run_program LC_ALL=nb_NO.UTF-8 TZ=Europe/Oslo
  check_success
  local name when expected
  while read -r name when; do
    expected=$(TZ=Europe/Oslo LC_ALL=nb_NO.UTF-8 date -d "$when" +'%d. %b %Y kl. %H.%M %z')
    [[ $name != midnight.txt ]] || expected=$(TZ=Europe/Oslo LC_ALL=nb_NO.UTF-8 date -d "$when" +'%d. %b %Y')
    [[ $(list_line "$name") == *",$expected" ]] || fail "$name: $(list_line "$name"), not $expected"
  done <<'EOF2'
winter.txt 2024-01-05 03:04:06 UTC
summer.txt 2024-07-05 03:04:06 UTC
midnight.txt 2024-03-03 23:00:00 UTC
EOF2
  [[ $(list_line winter.txt) == *",05. jan. 2024 kl. 04.04 +0100" ]] || fail "winter: $(list_line winter.txt)"
}

# ShellExecuteA is handed the full path of the list just written: a stand-in
# application, associated with .csv for this run only, records what it was
# asked to open.
case_shell_full_path() {
  [[ $mode == wine ]] || fail "a case of the Windows build"
  wine_path() { printf 'Z:%s' "${1//\//\\}"; }
  local classes='HKCR' record=$work/log/opened.txt
  if "$wine_run" reg query "$classes\.csv" >/dev/null 2>&1; then
    echo "this Wine prefix already associates .csv files"
    exit 77
  fi
  trap "'$wine_run' reg delete '$classes\.csv' /f >/dev/null 2>&1
        '$wine_run' reg delete '$classes\FennoryTestList' /f >/dev/null 2>&1
        cleanup" EXIT
  "$wine_run" reg add "$classes\.csv" /ve /d FennoryTestList /f >/dev/null 2>&1 &&
    "$wine_run" reg add "$classes\FennoryTestList\shell\open\command" /ve \
      /d "\"$(wine_path "$helpers/RecordArgs.exe")\" \"$(wine_path "$record")\" \"%1\"" /f >/dev/null 2>&1 ||
    fail "cannot associate .csv files"
  run_program
  check_success
  local i
  for ((i = 0; i < 200; i++)); do
    [[ -s $record ]] && break
    sleep 0.1
  done
  [[ $(cat "$record" 2>/dev/null) == "$(wine_path "$cwd/FileList.csv")" ]] ||
    fail "asked to open: $(cat "$record" 2>/dev/null)"
}

# A run killed (SIGKILL) while it writes the list leaves nothing behind: the
# old list stays, and a later run started in the program's folder lists no
# temporary file. The kill is sent once the run holds a file of the current
# directory open: the list it is writing.
case_killed_save() {
  local deep=$root i pid caught=0 try
  for ((i = 0; i < 14; i++)); do deep+=/$(printf 'k%.0s' {1..249}); done
  mkdir -p "$deep"
  (cd "$deep" && for ((i = 0; i < 12000; i++)); do : >"f$i"; done)
  printf 'old list\r\n' >"$cwd/FileList.csv"
  for ((try = 0; try < 20 && !caught; try++)); do
    (cd "$cwd" && exec env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" "$root/$program_name") 2>/dev/null &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      if ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "-> $cwd/"; then
        kill -KILL "$pid" 2>/dev/null && caught=1
        break
      fi
    done
    wait "$pid" 2>/dev/null || true
    [[ $caught == 1 ]] || printf 'old list\r\n' >"$cwd/FileList.csv"
  done
  [[ $caught == 1 ]] || { echo "never caught a run while it saved"; exit 77; }
  [[ $(cat "$cwd/FileList.csv") == $'old list\r' ]] || fail "the old list was changed"
  [[ $(ls -A "$cwd") == FileList.csv ]] || fail "left beside the list: $(ls -A "$cwd")"
  # Started in its own folder after the killed run, the program lists no
  # leftover of it.
  cwd=$root run_program
  check_success
  ! LC_ALL=C grep -a '\.tmp' "$root/FileList.csv" >&2 || fail "a temporary file was listed"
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
  shell-full-path) case_shell_full_path ;;
  *) fail "unknown case" ;;
esac
echo "PASS [$mode $case_name]"
