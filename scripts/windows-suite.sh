#!/usr/bin/env bash
# One stage: the suite of the Windows build under Wine in the Japanese
# locale (code page 932), in one Wine session: one virtual X display
# (1280x1024, as the picture tests need), one persistent wineserver and one
# prefix for every test program and end-to-end case, so that each Wine start
# is fast. Test programs run one at a time: they open windows and message
# boxes on the one display. The suite is counted by count_results.py into
# RESULTS (default "-": none). WIN_BUILD_DIR may be any folder of CTest tests
# that run Windows programs (package-suite.sh runs the package tests so).
#   windows-suite.sh WIN_BUILD_DIR [RESULTS]
# Environment: WINEPREFIX (default ~/.wine), FENNORY_WIN_JOBS (parallel Wine
# tests, default 1), FENNORY_SUITE_LABEL (the suite's name in the counts,
# default "Windows suite").
set -uo pipefail

scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
win_dir=$1 results=${2:--}

jobs=${FENNORY_WIN_JOBS:-1}

# The display, for this script and everything it starts. With one test at a
# time the end-to-end scripts stay on it too (FENNORY_ON_OWN_DISPLAY: no
# other program's window is there); tests run side by side take a display
# each.
if [[ ${3:-} != --on-display ]]; then
  exec xvfb-run -a -s '-screen 0 1280x1024x24' bash "$0" "$win_dir" "$results" --on-display
fi
((jobs > 1)) || export FENNORY_ON_OWN_DISPLAY=1

own_server=
stop_server() {
  if [[ -n $own_server ]]; then
    "$scripts/wine-run" wineserver -k 2>/dev/null
    wait "$own_server" 2>/dev/null
  fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# One wineserver for the whole run. When one already serves this prefix, it
# exits at once: use that one and leave it running.
"$scripts/wine-run" wineserver -f -p </dev/null &
own_server=$!
# Creates the prefix the first time. Every time, it also starts Wine's
# session processes here, with their output going nowhere: started from
# inside CTest they would hold its output pipes open. Its first Wine call
# waits for the server.
if ! "$scripts/wine-run" wineboot -i >"$win_dir/wineboot.log" 2>&1 </dev/null; then
  cat "$win_dir/wineboot.log"
  echo "windows-suite: wineboot failed"
  python3 "$scripts/count_results.py" stage "Wine session" 1 "$results"
  exit 1
fi
kill -0 "$own_server" 2>/dev/null || own_server=

bash "$scripts/run-suite.sh" "${FENNORY_SUITE_LABEL:-Windows suite}" "$results" "$jobs" "$win_dir"
