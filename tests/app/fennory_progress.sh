#!/bin/bash
# Long runs show how far they got and can be stopped, one case per call:
#   fennory_progress.sh native PROGRAM
#   fennory_progress.sh wine   PROGRAM WINDOW_PROBE RECORD_ARGS
# The program is copied into a tree large enough for a walk of a few
# seconds. Natively: progress shows on a terminal and not on a pipe, and
# SIGINT stops the run with status 130, the old list kept. Under Wine: the
# window shows the count (in Japanese, "121,100 個のファイル") and the folder
# while the walk runs, and closing it (Esc, or what its close button sends)
# stops the run, the old list kept, and so do closing the program from its
# task-bar button and the end of the session (logoff); so does closing it
# after the walk, while the new list is being written, where the end of the
# session instead waits for the new list, which is then not opened. Under
# Wine the application that opens .csv files is RECORD_ARGS for the run,
# which records what it was asked to open.
set -euo pipefail

mode=$1 program=$2 probe=${3:-} record_args=${4:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_fixture.sh"
on_own_display "$mode" 1280x1024 "$0" "$@"
fixture_begin "progress $mode" "$mode"

make_long_run_tree "$root"
install_program "$root"

put_old_list() {
  rm -f ${opened:+"$opened"}
  printf 'old list\r\n' >"$cwd/FileList.csv"
  cp "$cwd/FileList.csv" "$work/old-list"
}

# check_stopped STATUS: the run was stopped, and left everything as it was.
check_stopped() {
  [[ $1 -ne 0 ]] || fail "a stopped run exited with status 0"
  cmp -s "$cwd/FileList.csv" "$work/old-list" || fail "the old FileList.csv was changed"
  check_only "$cwd" FileList.csv
  check_shell_not_asked
  [[ -z ${opened:-} || ! -e $opened ]] || fail "a stopped run had its list opened"
}

# record_openings: under Wine, .csv files open with RECORD_ARGS for this
# run, which writes what it was asked to open into $opened.
record_openings() {
  [[ -n $record_args ]] || fail "no stand-in application given"
  opened=$work/log/opened.txt
  open_csv_with "$record_args" "$opened"
}

case_native() {
  local terminal=("python3" "$here/run_on_terminal.py")
  # On a terminal: progress lines showing a count and a folder while the walk
  # runs, erased at the end; every file listed.
  hold_folder_a_while "$root"
  (cd "$cwd" && env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" "${terminal[@]}" --status 0 --erased \
    --progress '[0-9]+ files  .*folder-[0-9]+' "$root/$program_name") ||
    fail "the run on a terminal did not show its progress as it should"
  check_list "$cwd/FileList.csv" "$root" --expect <(expect_files "$root")

  # On a pipe: nothing but the list.
  rm "$cwd/FileList.csv"
  (cd "$cwd" && env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" "$root/$program_name") 2>&1 | cat >"$work/piped"
  [[ ! -s $work/piped ]] || fail "progress written to a pipe: $(head -c 200 "$work/piped" | od -c | head -3)"

  # Ctrl+C as soon as the progress shows: status 130, the old list kept. The
  # openers of the runs above are started and not waited for: this run's
  # opener logs elsewhere, so that none of theirs lands in its check.
  put_old_list
  shell_log=$work/log/stopped-run-open.log
  fakebin=$work/bin-stopped-run
  make_opener "$fakebin" "$shell_log"
  hold_folder_a_while "$root"
  (cd "$cwd" && env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" "${terminal[@]}" --interrupt --status 130 \
    "$root/$program_name") || fail "SIGINT did not end the run with status 130"
  check_stopped 130
}

# program_processes PID: the processes that run the program started as PID:
# those below it, or, where Wine lets the program's process go from its
# starter (as it does a 32-bit one, whose parent becomes init), those that
# run this case's copy of the program, by its path.
program_processes() {
  local found pid
  found=$(processes_below "$1")
  if [[ -n $found ]]; then
    echo "$found"
    return 0
  fi
  for pid in $(pgrep -x "$program_name"); do
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$(wine_path "$root/$program_name")" && echo "$pid"
  done
  return 0
}

# processes_below PID: the processes below PID named as the program.
processes_below() {
  local child
  for child in $(pgrep -P "$1"); do
    [[ $(cat "/proc/$child/comm" 2>/dev/null) != "$program_name" ]] || echo "$child"
    processes_below "$child"
  done
}

# stop_wine_run HOW: starts the program, reads its window twice while the
# walk runs, then stops it the way HOW says (escape or close). The program
# is paused (SIGSTOP) from the second reading until the stop was sent, so
# that the walk cannot end in between, however fast it runs. A reading can
# come after the walk, as the window keeps its last count while the list is
# written: as root, the making of the new list waits until the pause (Wine's
# server opens files, so all of Wine waits with it, at most ten seconds), so
# that the run cannot end before the stop; a run found past its walk at the
# pause is let go and the case tried again (sets walk_outran to 1; the walk
# was faster than the readings).
stop_wine_run() {
  local how=$1 first= second= text count i paused= holder=
  walk_outran=0
  put_old_list
  rm -f "$work/armed" "$work/at-save" "$work/paused"
  if [[ $(id -u) == 0 ]]; then
    python3 "$waiter" hold-open "$cwd" 'FileList.csv.*.tmp' --ready "$work/armed" -- bash -c \
      ': >"$1" && exec python3 "$2" exists "$3" --timeout 10' hold "$work/at-save" "$waiter" "$work/paused" &
    holder=$!
    background_pids+=("$holder")
    wait_for_file "$work/armed" "$holder" || fail "($how) cannot hold the save"
  fi
  (cd "$cwd" && exec env PATH="$fakebin:$PATH" timeout 120 "$wine_run" "$root/$program_name") \
    >/dev/null 2>&1 &
  local pid=$!
  background_pids+=("$pid")
  for ((i = 0; i < 150; i++)); do
    text=$("$wine_run" "$probe" text 2>/dev/null | tr -d '\r' | iconv -f CP932 -t UTF-8) || true
    # The count grouped in threes by commas.
    if [[ $text =~ ^([0-9]{1,3}(,[0-9]{3})*)\ 個のファイル\ \ Z: ]]; then
      count=${BASH_REMATCH[1]//,/}
      if [[ -z $first ]]; then
        first=$count
      elif ((count > first)); then
        paused=$(program_processes "$pid")
        [[ -z $paused ]] || kill -STOP $paused
        second=$count
        break
      fi
    fi
    kill -0 "$pid" 2>/dev/null || break
    # Once the count was read, the next reading follows at once: a reading
    # itself takes a while (more for a 32-bit probe), and a fast walk ends soon.
    [[ -n $first ]] || sleep 0.1
  done
  : >"$work/paused"
  local status
  if [[ -e $work/at-save ]]; then
    [[ -z $paused ]] || kill -CONT $paused
    set +e
    wait "$pid"
    wait "$holder"
    set -e
    background_pids=()
    # The run went on to its end and had its list opened, by an application
    # not waited for: its record comes before the next try.
    [[ -z ${opened:-} ]] || wait_until_written "$opened" || true
    echo "$how: the walk ended before the window was read twice (at $first files); again"
    walk_outran=1
    return 0
  fi
  [[ -n $first ]] || fail "($how) the window never showed a count and a folder while the walk ran"
  [[ -n $second ]] || fail "($how) the count in the window did not grow (stayed at $first)"
  [[ $text == *folder-* ]] || fail "($how) the window does not show the folder being read: $text"

  case $how in
    escape)
      local id
      id=$(xdotool search --onlyvisible --class 'fennory\.exe' 2>/dev/null | head -1) ||
        fail "no window to press Esc in"
      xdotool windowfocus "$id" key Escape
      ;;
    close) "$wine_run" "$probe" close >/dev/null 2>&1 || fail "no window to close" ;;
    taskbar-close) "$wine_run" "$probe" taskbar-close >/dev/null 2>&1 || fail "no application window to close" ;;
    end-session) "$wine_run" "$probe" end-session >/dev/null 2>&1 || fail "no window to tell the session ends" ;;
  esac
  [[ -n $paused ]] || fail "($how) the program's process was not found"
  kill -CONT $paused
  set +e
  wait "$pid"
  status=$?
  if [[ -n $holder ]]; then
    kill "$holder" 2>/dev/null
    wait "$holder"
  fi
  set -e
  background_pids=()
  [[ $status -ne 124 ]] || fail "($how) the program did not end after its window was closed"
  check_stopped "$status"
  echo "$how: window read at $first and $second files; stopped with status $status"
}

# stop_wine_run_once HOW: stop_wine_run HOW, tried up to three times while
# the walk outruns the readings of its window.
stop_wine_run_once() {
  local try
  for try in 1 2 3; do
    stop_wine_run "$1"
    [[ $walk_outran == 1 ]] || return 0
  done
  fail "($1) three walks ended before their window was read twice"
}

# stop_wine_save KEYS: starts the program and holds it, after the walk, at
# the making of its new list (the first opening of "FileList.csv.*.tmp" in
# the current directory waits) while its window gets KEYS (Escape, or
# alt+F4, which closes it as the close button does); then lets it go on.
stop_wine_save() {
  local keys=$1 pid status
  put_old_list
  : >"$shell_log"
  rm -f "$work/armed"
  python3 "$waiter" hold-open "$cwd" 'FileList.csv.*.tmp' --ready "$work/armed" -- bash -c '
    id=$(xdotool search --onlyvisible --class "fennory\.exe" 2>/dev/null | head -1)
    [[ -n $id ]] && xdotool windowfocus "$id" key "$1" && : >"$2"' close "$keys" "$work/closed" &
  local holder=$!
  background_pids+=("$holder")
  if ! wait_for_file "$work/armed" "$holder"; then
    # fanotify's holds need root.
    [[ $(id -u) == 0 ]] || { save_not_held=1 && return 0; }
    fail "($keys at the save) cannot hold the save"
  fi
  rm -f "$work/closed"
  (cd "$cwd" && exec env PATH="$fakebin:$PATH" timeout 120 "$wine_run" "$root/$program_name") \
    >/dev/null 2>&1 &
  pid=$!
  background_pids+=("$pid")
  set +e
  wait "$pid"
  status=$?
  wait "$holder"
  local held=$?
  set -e
  background_pids=()
  [[ $status -ne 124 ]] || fail "($keys at the save) the program did not end"
  [[ $held -eq 0 ]] || fail "($keys at the save) the save was never held"
  [[ -e $work/closed ]] || fail "($keys at the save) no window to close while the save was held"
  check_stopped "$status"
  echo "$keys at the save: stopped with status $status"
}

# end_session_at_save: starts the program and holds it at the making of its
# new list; pauses it there (SIGSTOP) and lets the making go on, so that the
# end of the session, told while the program is paused, waits for it in its
# queue; then lets it go on: the end of the session comes during the save,
# which it waits for. The new list is saved whole, nothing is opened, the
# windows go and the program ends.
end_session_at_save() {
  local pid status paused
  put_old_list
  : >"$shell_log"
  rm -f "$work/armed" "$work/at-save" "$work/paused"
  python3 "$waiter" hold-open "$cwd" 'FileList.csv.*.tmp' --ready "$work/armed" -- bash -c \
    ': >"$1" && exec python3 "$2" exists "$3" --timeout 20' hold "$work/at-save" "$waiter" "$work/paused" &
  local holder=$!
  background_pids+=("$holder")
  if ! wait_for_file "$work/armed" "$holder"; then
    [[ $(id -u) == 0 ]] || { save_not_held=1 && return 0; }
    fail "(end of the session at the save) cannot hold the save"
  fi
  (cd "$cwd" && exec env PATH="$fakebin:$PATH" timeout 120 "$wine_run" "$root/$program_name") \
    >/dev/null 2>&1 &
  pid=$!
  background_pids+=("$pid")
  wait_for_file "$work/at-save" "$pid" 60 || fail "(end of the session at the save) the save never began"
  paused=$(program_processes "$pid")
  [[ -n $paused ]] || fail "(end of the session at the save) the program's process was not found"
  kill -STOP $paused
  : >"$work/paused"
  wait "$holder" || fail "(end of the session at the save) the save was never held"
  "$wine_run" "$probe" end-session >/dev/null 2>&1 || { kill -CONT $paused; fail "no window to tell the session ends"; }
  kill -CONT $paused
  set +e
  wait "$pid"
  status=$?
  set -e
  background_pids=()
  [[ $status -eq 0 ]] || fail "(end of the session at the save) exit status $status, not 0"
  check_list "$cwd/FileList.csv" "$root" --expect <(expect_files "$root")
  # The application, were it started, would not be waited for.
  ! wait_until_written "$opened" 3 || fail "(end of the session at the save) the list was opened"
  echo "end of the session at the save: the list saved, not opened"
}

save_not_held=0
case_wine() {
  record_openings
  stop_wine_run_once escape
  stop_wine_run_once close
  stop_wine_run_once taskbar-close
  stop_wine_run_once end-session
  stop_wine_save Escape
  stop_wine_save alt+F4
  end_session_at_save
  [[ $save_not_held == 0 ]] || skip "the rest passed; a close during the save needs root (to hold the save)"
}

case $mode in
  native) case_native ;;
  wine) case_wine ;;
  *) fail "unknown mode" ;;
esac
echo "PASS [progress $mode]"
