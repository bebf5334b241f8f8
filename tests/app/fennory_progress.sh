#!/bin/bash
# Long runs show how far they got and can be stopped, one case per call:
#   fennory_progress.sh native PROGRAM
#   fennory_progress.sh wine   PROGRAM WINDOW_PROBE
# The program is copied into a tree large enough for a walk of a few
# seconds. Natively: progress shows on a terminal and not on a pipe, and
# SIGINT stops the run with status 130, the old list kept. Under Wine: the
# window shows the count and the folder while the walk runs, and closing it
# (Esc, or what its close button sends) stops the run, the old list kept.
set -euo pipefail

mode=$1 program=$2 probe=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ $mode == wine && -z ${FENNORY_PROGRESS_ON_DISPLAY:-} ]]; then
  exec xvfb-run -a -n $((200 + RANDOM % 2000)) -s '-screen 0 1280x1024x24' \
    env FENNORY_PROGRESS_ON_DISPLAY=1 bash "$0" "$@"
fi
# Every Windows program runs through wine-run, which sets Wine's environment.
wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/wine-run

fail() {
  echo "FAIL [progress $mode]: $*" >&2
  exit 1
}

work=$(mktemp -d)
background_pids=()
cleanup() {
  local pid
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/../support/program_fixture.sh"
make_program_fixture

# 250 folders of 1,000 files: a walk of about a second natively and a few
# seconds under Wine.
for ((d = 0; d < 250; d++)); do
  mkdir "$root/folder-$d"
  (cd "$root/folder-$d" && seq -f 'a-file-with-a-name-of-some-length-%04.0f.dat' 0 999 | xargs touch)
done
case $mode in
  native) name=fennory ;;
  wine) name=Fennory.exe ;;
esac
cp "$program" "$root/$name"

put_old_list() {
  printf 'old list\r\n' >"$cwd/FileList.csv"
  cp "$cwd/FileList.csv" "$work/old-list"
}

# check_stopped STATUS: the run was stopped, and left everything as it was.
check_stopped() {
  [[ $1 -ne 0 ]] || fail "a stopped run exited with status 0"
  cmp -s "$cwd/FileList.csv" "$work/old-list" || fail "the old FileList.csv was changed"
  diff <(ls -A "$cwd") <(echo FileList.csv) >&2 || fail "a stopped run left files behind"
  [[ ! -s $shell_log ]] || fail "a stopped run asked the shell to open something"
}

case_native() {
  local report
  # On a terminal: progress lines while the walk runs, erased at the end.
  report=$(cd "$cwd" && env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" python3 "$here/run_on_terminal.py" "$root/$name")
  grep -qx 'status 0' <<<"$report" || fail "the run on a terminal failed: $report"
  grep -qx 'erased yes' <<<"$report" || fail "the progress line was not erased: $report"
  grep -qE '^progress [1-9]' <<<"$report" || fail "no progress on a terminal: $report"
  grep -qE "^last [0-9]+ files  .*folder-[0-9]+\$" <<<"$report" ||
    fail "the progress line does not show a count and a folder: $report"
  [[ $(wc -l <"$cwd/FileList.csv") -eq 250002 ]] || fail "the run on a terminal did not list every file"

  # On a pipe: nothing but the list.
  rm "$cwd/FileList.csv"
  (cd "$cwd" && env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" "$root/$name") 2>&1 | cat >"$work/piped"
  [[ ! -s $work/piped ]] || fail "progress written to a pipe: $(head -c 200 "$work/piped" | od -c | head -3)"

  # Ctrl+C as soon as the progress shows: status 130, the old list kept.
  put_old_list
  : >"$shell_log"
  report=$(cd "$cwd" && env LC_ALL=C.UTF-8 PATH="$fakebin:$PATH" python3 "$here/run_on_terminal.py" --interrupt "$root/$name")
  grep -qx 'status 130' <<<"$report" || fail "SIGINT did not end the run with status 130: $report"
  check_stopped 130
}

wine_path() { printf 'Z:%s' "${1//\//\\}"; }

# stop_wine_run HOW: starts the program, reads its window twice while the
# walk runs, then stops it the way HOW says (escape or close).
stop_wine_run() {
  local how=$1 first= second= text i
  put_old_list
  (cd "$cwd" && exec env PATH="$fakebin:$PATH" timeout 120 "$wine_run" "$root/$name") \
    >/dev/null 2>&1 &
  local pid=$!
  background_pids+=("$pid")
  for ((i = 0; i < 150; i++)); do
    text=$("$wine_run" "$probe" text 2>/dev/null | tr -d '\r' | iconv -f CP932 -t UTF-8) || true
    if [[ $text =~ ^([0-9]+)\ files\ \ Z: ]]; then
      if [[ -z $first ]]; then
        first=${BASH_REMATCH[1]}
      elif ((BASH_REMATCH[1] > first)); then
        second=${BASH_REMATCH[1]}
        break
      fi
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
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
  esac
  local status
  set +e
  wait "$pid"
  status=$?
  set -e
  background_pids=()
  [[ $status -ne 124 ]] || fail "($how) the program did not end after its window was closed"
  check_stopped "$status"
  echo "$how: window read at $first and $second files; stopped with status $status"
}

case_wine() {
  stop_wine_run escape
  stop_wine_run close
}

case $mode in
  native) case_native ;;
  wine) case_wine ;;
  *) fail "unknown mode" ;;
esac
echo "PASS [progress $mode]"
