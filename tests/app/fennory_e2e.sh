#!/bin/bash
# End-to-end runs of the real program on a temporary tree, one case per call:
#   fennory_e2e.sh native PROGRAM CASE
#   fennory_e2e.sh wine   PROGRAM CASE HOLD_FILE_EXE
# CASE is one of: tree, only-program, old-list, save-error, hostile-names,
# long-tree, unicode-home.
#
# The program file is copied into the root of a fresh tree and started; its
# "FileList.csv" is checked byte for byte. The native program runs in the
# C.UTF-8 locale; the Windows program runs under Wine in the Japanese locale
# (code page 932) on a display of its own.
set -euo pipefail

mode=$1 program=$2 case_name=$3 holder=${4:-}
source "$(dirname "${BASH_SOURCE[0]}")/../support/program_fixture.sh"
on_own_display "$mode" 1280x1024 "$0" "$@"
fixture_begin "$mode $case_name" "$mode"
# All times below are UTC, for the test and for the program.
export TZ=UTC

# ---------------------------------------------------------------------------
# Building the tree and running the program.

# Rows "folder|name|time written|time shown" ("." is the root, a file named
# "-" only makes the folder). Every file with a time shown is added to
# $expected as a record "time shown<TAB>folder/name<NUL>" for the list checker.
expected=$work/expected
: >"$expected"
make_files() {
  local folder name written shown dir
  while IFS='|' read -r folder name written shown; do
    [[ -z $folder ]] && continue
    [[ $folder == . ]] && folder=
    dir=$root${folder:+/$folder}
    mkdir -p "$dir"
    [[ $name == - ]] && continue
    if [[ $name == "$program_name" ]]; then
      cp "$program" "$dir/$name"
    else
      printf 'data of %s\n' "$name" >"$dir/$name"
    fi
    touch -m -d "$written" "$dir/$name"
    if [[ -n $shown ]]; then
      printf '%s\t%s\0' "$shown" "${folder:+$folder/}$name" >>"$expected"
    fi
  done
}

# ---------------------------------------------------------------------------
# Checks.

# check_tree_list DIR: DIR/FileList.csv holds the header and exactly the
# expected files with their dates (the list checker's rules).
check_tree_list() {
  check_list "$1/FileList.csv" "$root" --expect "$expected"
}

# check_shell_asked DIR: the desktop was asked to open DIR/FileList.csv by
# its full path.
check_shell_asked() {
  [[ $mode == native ]] || return 0
  wait_until_written "$shell_log" || fail "xdg-open was not started"
  [[ $(cat "$shell_log") == "$1|$1/FileList.csv" ]] ||
    fail "xdg-open was asked for: $(cat "$shell_log")"
}

# ---------------------------------------------------------------------------
# Cases.

case_tree() {
  # Names with commas, Japanese names (表 ends in the byte 0x5C in code page
  # 932), folders beginning with a dot, a name with an empty part before its
  # dot, midnight, the two-second step of the packed time, and times outside
  # the packed range (shown at full precision).
  make_files <<EOF
.|$program_name|2024-01-02 13:04:06|2024-01-02 13:04:06
.|a,b.txt|2024-02-03 04:05:06|2024-02-03 04:05:06
.|midnight.txt|2024-03-04 00:00:00|2024-03-04 00:00:00
.|odd.txt|2024-05-06 07:08:09|2024-05-06 07:08:08
.|README|2023-12-31 23:59:58|2023-12-31 23:59:58
.|old.txt|1975-06-15 10:20:31|1975-06-15 10:20:31
.|far.txt|2110-01-01 12:00:01|2110-01-01 12:00:01
.|.profile|2024-01-02 13:04:06|
.hidden|secret.txt|2024-01-02 13:04:06|
.hidden/deep|buried.txt|2024-01-02 13:04:06|
sub,dir|inner,1.txt|2022-07-08 09:10:12|2022-07-08 09:10:12
sub,dir/表|データ.txt|2021-11-12 13:14:16|2021-11-12 13:14:16
sub,dir/表|leaf.txt|2021-11-12 00:00:00|2021-11-12 00:00:00
sub,dir/表/.git|config|2024-01-02 13:04:06|
data|x.csv|2020-01-01 01:02:04|2020-01-01 01:02:04
data|y.csv|2020-01-01 01:02:06|2020-01-01 01:02:06
empty|-||
EOF
  run_program "$cwd"
  check_success
  check_tree_list "$cwd"
  check_only "$cwd" FileList.csv
  [[ ! -e $root/FileList.csv ]] || fail "FileList.csv was written to the program's folder"
  check_shell_asked "$cwd"
}

case_only_program() {
  make_files <<EOF
.|$program_name|2024-01-02 13:04:06|2024-01-02 13:04:06
EOF
  run_program "$cwd"
  check_success
  check_tree_list "$cwd"
  [[ $(wc -l <"$cwd/FileList.csv") -eq 2 ]] || fail "not exactly two lines"
  check_shell_asked "$cwd"
}

case_old_list() {
  # Started in its own folder: the list of the earlier run is listed with
  # its old time, then replaced.
  make_files <<EOF
.|$program_name|2024-01-02 13:04:06|2024-01-02 13:04:06
.|FileList.csv|2020-05-06 07:08:10|2020-05-06 07:08:10
EOF
  run_program "$root"
  check_success
  check_tree_list "$root"
  check_only "$root" FileList.csv "$program_name"
  check_shell_asked "$root"
}

case_save_error() {
  make_files <<EOF
.|$program_name|2024-01-02 13:04:06|
.|a.txt|2024-01-02 13:04:06|
EOF
  printf 'old list\r\n' >"$cwd/FileList.csv"
  cp -p "$cwd/FileList.csv" "$work/old-list"
  case $mode in
    native)
      # An unprivileged user cannot write the current directory (root
      # would ignore its permissions).
      chmod 755 "$cwd"
      run_program "$cwd" setpriv --reuid=65534 --regid=65534 --clear-groups
      check_error_report
      ;;
    wine)
      save_error_under_wine
      ;;
  esac
  cmp -s "$cwd/FileList.csv" "$work/old-list" || fail "the old FileList.csv was changed"
  check_only "$cwd" FileList.csv
  check_shell_not_asked
}

# Another program holds FileList.csv open without sharing; the error box
# captioned "Fennory" must appear, and the program ends once it is closed.
save_error_under_wine() {
  local flags=$work/flags
  mkdir "$flags"
  timeout 300 "$wine_run" "$holder" \
    "$(wine_path "$cwd/FileList.csv")" "$(wine_path "$flags/held")" \
    "$(wine_path "$flags/release")" >/dev/null 2>&1 &
  local holder_pid=$!
  background_pids+=("$holder_pid")
  wait_for_file "$flags/held" "$holder_pid" 60 || fail "the helper did not get hold of FileList.csv"

  run_to_error_box "$cwd"
  [[ $status -ne 0 ]] || fail "the failed run exited with status 0"

  touch "$flags/release"
  wait "$holder_pid" || fail "the helper failed"
  background_pids=()
}

# Names that a walk through the code page would get wrong: under Wine each
# character outside code page 932 is shown as '?' (a look-alike never stands
# in for it: the yen sign is no backslash), yet each folder is entered by
# its real name and every file is listed exactly once. Natively the same
# names are plain UTF-8. A decoy beside the tree, where a yen sign taken for
# a backslash would lead, is never listed.
case_hostile_names() {
  local t='2024-01-02 13:04:06'
  local kana=$'\xe3\x81\x8b\xe3\x82\x99'  # か and the combining voiced mark U+3099
  make_files <<EOF
.|$program_name|$t|$t
¥|yen.txt|$t|$t
a¥..¥..¥outside|inside.txt|$t|$t
café|c1.txt|$t|$t
cafe|c2.txt|$t|$t
.|é.txt|$t|$t
.|e.txt|$t|$t
data.|d1.txt|$t|$t
data|d2.txt|$t|$t
ko-한글|한글.txt|$t|$t
emoji-😀|😀.txt|$t|$t
latin-ÀçñÕ|ü.txt|$t|$t
signs-¢£¬‖−〜—|—.txt|$t|$t
kana-$kana|$kana.txt|$t|$t
ソ表|能.txt|$t|$t
EOF
  mkdir -p "$work/outside"
  printf 'never listed\n' >"$work/outside/decoy.txt"
  run_program "$cwd"
  check_success
  check_tree_list "$cwd"
  check_only "$cwd" FileList.csv
}

# A tree 30 folders deep with 16-character names, far past the 260
# characters of a classic Windows path, with one file on every level.
case_long_tree() {
  local t='2024-01-02 13:04:06' folder= level rows
  rows=".|$program_name|$t|$t"
  for level in $(seq -w 1 30); do
    folder+=${folder:+/}level-$level-abcdefg
    rows+=$'\n'"$folder|file-$level.txt|$t|$t"
  done
  ((${#root} + ${#folder} > 500)) || fail "the tree is not deep enough"
  make_files <<<"$rows"
  run_program "$cwd"
  check_success
  check_tree_list "$cwd"
}

# The program in a folder whose own path cannot go through the code page
# (Hangul) and is 299 characters long as Windows writes it ("Z:" and the
# path): its files are listed, the folder text showing '?'.
case_unicode_home() {
  # "Z:" + $work + "/" + first pad + "/" + second pad + "/한글"
  local pad=$((299 - 2 - ${#work} - 1 - 1 - 3))
  root=$work/$(printf 'p%.0s' $(seq $((pad / 2))))/$(printf 'q%.0s' $(seq $((pad - pad / 2))))/한글
  local t='2024-01-02 13:04:06'
  make_files <<EOF
.|$program_name|$t|$t
.|a.txt|$t|$t
sub|b.txt|$t|$t
EOF
  run_program "$cwd"
  check_success
  check_tree_list "$cwd"
  check_only "$cwd" FileList.csv
}

case $case_name in
  tree) case_tree ;;
  only-program) case_only_program ;;
  old-list) case_old_list ;;
  save-error) case_save_error ;;
  hostile-names) case_hostile_names ;;
  long-tree) case_long_tree ;;
  unicode-home) case_unicode_home ;;
  *) fail "unknown case" ;;
esac
echo "PASS [$mode $case_name]"
