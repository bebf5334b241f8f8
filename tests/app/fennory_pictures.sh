#!/bin/bash
# Pictures of what a person sees of the Windows build under Wine in the
# Japanese locale (code page 932), one state of the program per call:
#   fennory_pictures.sh STATE PROGRAM PICTURES_DIR HOLD_FILE_EXE \
#                       HOLD_WINDOW_EXE HOLD_WINDOW_HOOK_DLL DRAW_WINDOW_EXE \
#                       WINDOW_PROBE_EXE
# STATE is one of:
#   error-box    the message box of a run whose list cannot be saved
#   end-of-run   the program's window at the end of a normal run
#   progress     the program's window during a long run, with its progress
#   end-of-long-run  the program's window at the end of a long run, with its
#                final count
#   end-of-run-utf8  end-of-run on a Windows whose ANSI code page is UTF-8
#                (65001), as Wine gives it to a Unicode-only character-set
#                locale (LC_CTYPE hi_IN.UTF-8, the rest Japanese)
#   end-of-run-144dpi  end-of-run on a screen of 144 pixels per inch (150 %):
#                the prefix's LogPixels for the run, set back after it (the
#                picture tests run one at a time, on one display)
#
# Each state leaves two pictures taken from the X display in PICTURES_DIR:
# STATE.png (the whole screen) and STATE-window.png (the window alone), and
# checks the window picture for what a person sees at a glance: the window
# at its place and size, its text drawn in real letters and symbols (a
# missing font shows empty boxes or a plain letter instead).
#
# Adding a state: a function show_STATE that starts the program, brings the
# state's window on the screen, calls take_picture with its X window id and
# lets the program end; a function check_STATE that judges $window_picture; a
# line in the dispatch at the end; and the state in fennory_picture_states
# (tests/app/CMakeLists.txt).
set -euo pipefail

state=$1 program=$2 pictures=$3
hold_file=$4 hold_window=$5 hold_window_hook=$6 draw_window=$7 window_probe=$8

screen_width=1280
screen_height=1024
source "$(dirname "${BASH_SOURCE[0]}")/../support/program_fixture.sh"
on_own_display wine "${screen_width}x${screen_height}" "$0" "$@"
fixture_begin "picture $state" wine
export TZ=UTC

for tool in import convert tesseract xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# The program's copy has a name of its own (see below).
program_name=Fennory-$state.exe
frame_key="HKCU\\Software\\Wine\\AppDefaults\\$program_name"
cleanup_steps+=("'$wine_run' reg delete '$frame_key' /f >/dev/null 2>&1")
flags=$work/flags
mkdir -p "$flags" "$pictures"
install_program "$root"
printf 'data\n' >"$root/a.txt"

screen_picture=$pictures/$state.png
window_picture=$pictures/$state-window.png
rm -f "$screen_picture" "$window_picture" "$pictures/$state-"*.txt

# Xvfb has no window manager to draw frames and captions: Wine draws them
# itself, as Windows does, for this program name only, so that the program
# under its own name keeps the frames of a desktop in the same Wine prefix.
"$wine_run" reg add "$frame_key\\X11 Driver" /v Decorated /d N /f >/dev/null 2>&1 ||
  fail "cannot set Wine to draw the window frames"

# What the program's environment gets besides (a state sets it).
program_env=()

# start_program [VAR=VALUE...]: starts the program from $cwd in the
# background, with VAR=VALUE added to its environment, bounded in time; the
# process to wait for is $program_pid.
start_program() {
  (cd "$cwd" && exec env PATH="$fakebin:$PATH" "$@" timeout 120 "$wine_run" "$root/$program_name") \
    >"$work/stdout" 2>"$work/stderr" &
  program_pid=$!
  background_pids+=("$program_pid")
}

# end_of_program: waits for the program to end; sets $status.
end_of_program() {
  set +e
  wait "$program_pid"
  status=$?
  set -e
  [[ $status -ne 124 ]] || fail "the program did not end"
}

# take_picture WINDOW: the whole display into $screen_picture and the window
# alone, at its place and size on the X server, into $window_picture; sets
# win_x, win_y, win_width and win_height.
take_picture() {
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$1") || fail "window $1 is gone"
  win_x=$(sed -n 's/^X=//p' <<<"$geometry")
  win_y=$(sed -n 's/^Y=//p' <<<"$geometry")
  win_width=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
  win_height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
  import -window root "$screen_picture"
  convert "$screen_picture" -crop "${win_width}x${win_height}+${win_x}+${win_y}" +repage \
    "$window_picture"
  echo "picture of $state: $window_picture (${win_width}x${win_height} at $win_x,$win_y)"
}

# centred: whether the window stands in the middle of the screen (to the
# pixel, either way of an odd remainder).
centred() {
  local dx=$((2 * win_x + win_width - screen_width)) dy=$((2 * win_y + win_height - screen_height))
  ((dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1))
}

# ---------------------------------------------------------------------------
# Reading text back.

# read_text PICTURE [AREA]: the text tesseract reads in a window picture,
# or in AREA of it (an ImageMagick geometry, WxH+X+Y). The two commonest
# colours of the picture (the caption bar and the window face) become white
# and every other pixel black, so that light caption letters on a grey or
# coloured bar read as well as black letters on the face; scaled up three
# times, the screen's small letters read more reliably.
read_text() {
  local colours area=()
  colours=$(convert "$1" -format %c histogram:info:- | sort -rn | head -n 2 |
    grep -o '#[0-9A-Fa-f]\{6\}' | sed 's/^/-opaque /') || true
  [[ -z ${2:-} ]] || area=(-crop "$2" +repage)
  # shellcheck disable=SC2086 # two options, each with its colour
  convert "$1" -fuzz 5% -fill white $colours -fill black +opaque white "${area[@]}" -resize 300% png:- |
    tesseract - - -l jpn+eng --psm 6 2>/dev/null
}

# check_reads PICTURE [--inside] TEXT...: PICTURE (with --inside only the
# window's inside, below its caption bar) reads every TEXT, as readcheck.py
# judges; what tesseract read is kept beside the picture.
check_reads() {
  local picture=$1 reading=${1%.png}.txt area=
  shift
  if [[ $1 == --inside ]]; then
    area=${client_width}x${client_height}+$frame+$((frame + caption))
    reading=${picture%.png}-inside.txt
    shift
  fi
  read_text "$picture" "$area" >"$reading"
  python3 "$fixture_support/readcheck.py" "$reading" "$@" || fail "$picture does not read as it should"
}

# ---------------------------------------------------------------------------
# error-box: another program holds FileList.csv open without sharing; the
# program reports that it cannot save the list in a message box captioned
# "Fennory", which stays until a person closes it.

show_error_box() {
  printf 'old list\r\n' >"$cwd/FileList.csv"
  timeout 300 "$wine_run" "$hold_file" "$(wine_path "$cwd/FileList.csv")" \
    "$(wine_path "$flags/held")" "$(wine_path "$flags/release")" >/dev/null 2>&1 &
  local holder_pid=$! box
  background_pids+=("$holder_pid")
  wait_for_file "$flags/held" "$holder_pid" || fail "the helper did not get hold of FileList.csv"

  start_program
  box=$(wait_for_window "$program_pid" --name '^Fennory$')
  [[ -n $box ]] || fail "no error box captioned Fennory appeared"
  # The box is on the screen from its first frame on; the picture waits
  # until the program has drawn all of it.
  "$wine_run" "$draw_window" Fennory >/dev/null 2>&1 || fail "the error box could not be drawn"
  take_picture "$box"
  # The report comes first, alone: the program's window shows after it.
  ! "$wine_run" "$window_probe" text >/dev/null 2>&1 || fail "the program's window shows beside its error box"
  box_text=$("$wine_run" "$window_probe" box-text 2>/dev/null | tr -d '\r' | iconv -f CP932 -t UTF-8) ||
    fail "the message of the error box cannot be read"

  press_return_until_end "$box" "$program_pid"
  end_of_program
  touch "$flags/release"
}

# The box in the middle of the screen reads its caption and its message:
# the program's text and the system's reason, both in Japanese, with one
# full stop at the end. (The reason is Wine's Japanese text for
# ERROR_ACCESS_DENIED.)
check_error_box() {
  centred || fail "the error box is not in the middle of the screen: $win_x,$win_y"
  [[ $box_text == 'ファイル "FileList.csv" を作成できません。'*'。' && $box_text != *'。。' &&
     $box_text != *'.' ]] || fail "the error box says: $box_text"
  check_reads "$window_picture" 'Fennory' 'ファイル "FileList.csv" を作成できません。' 'アクセスが拒否されました。'
}

# ---------------------------------------------------------------------------
# end-of-run: a normal run; the window shows once the list is saved and the
# program ends at once. The hook of fennory_hold_window keeps the window on
# the screen at that point until its picture is taken.

show_end_of_run() {
  if [[ $state == end-of-long-run ]]; then
    make_long_run_tree "$root"
    hold_folder_a_while "$root"  # so that the window shows during the walk
  fi
  timeout 300 "$wine_run" "$hold_window" "$(wine_path "$hold_window_hook")" \
    "$(wine_path "$flags/hook-set")" "$(wine_path "$flags/hook-end")" >/dev/null 2>&1 &
  local hook_pid=$! window
  background_pids+=("$hook_pid")
  wait_for_file "$flags/hook-set" "$hook_pid" || fail "the window hook was not set"

  start_program FENNORY_HOLD_WINDOW_FLAGS="$(wine_path "$flags")" "${program_env[@]}"
  wait_for_file "$flags/shown" "$program_pid" || fail "the program's window was not shown"
  # Wine gives the X windows of a program the name of its file as their
  # class (xdotool matches it without regard to case).
  window=$(xdotool search --onlyvisible --classname "^${program_name//./\\.}\$" 2>/dev/null |
    tail -n 1) || true
  [[ -n $window ]] || fail "the program's window is not on the X display"
  take_picture "$window"
  # Its text as the probe reads it in code page 932, for the digits of the
  # count: the window's font draws a zero with a stroke through it, which
  # tesseract takes for an 8 or a 6.
  window_text=$("$wine_run" "$window_probe" text 2>/dev/null | tr -d '\r' | iconv -f CP932 -t UTF-8) ||
    fail "the text of the window cannot be read"
  window_size=$("$wine_run" "$window_probe" size 2>/dev/null | tr -d '\r') ||
    fail "the size of the window cannot be read"

  touch "$flags/release"
  end_of_program
  [[ $status -eq 0 ]] || fail "exit status $status: $(cat "$work/stderr")"
  [[ -s $cwd/FileList.csv ]] || fail "the run wrote no FileList.csv"
  touch "$flags/hook-end"
}

# The same, of a long run: the window showed how far the walk got.
show_end_of_long_run() { show_end_of_run; }

# The same, under the ANSI code page 65001: the program's Japanese texts are
# converted for it, so the window reads as under code page 932 (the probe,
# under 932, gets the same text) and the list is UTF-8, its header too.
show_end_of_run_utf8() {
  [[ $(LC_ALL=hi_IN.UTF-8 locale charmap 2>/dev/null) == UTF-8 ]] ||
    skip "no hi_IN.UTF-8 locale (scripts/install-deps.sh makes it)"
  program_env=(FENNORY_WINE_CTYPE=hi_IN.UTF-8)
  show_end_of_run
}

check_end_of_run_utf8() {
  check_end_of_run
  cmp -s <(head -c 20 "$cwd/FileList.csv") <(printf 'ファイル一覧\r\n') ||
    fail "the list does not begin with the header in UTF-8: $(head -c 20 "$cwd/FileList.csv" | od -An -tx1)"
}

# The same at 144 pixels per inch, which the program's manifest says it
# draws itself at: the window and its font one and a half times their size
# at 96.
show_end_of_run_144dpi() {
  local key='HKCU\Control Panel\Desktop' old
  old=$("$wine_run" reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' |
    sed -n 's/.*LogPixels *REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p') || true
  if [[ -n $old ]]; then
    cleanup_steps+=("'$wine_run' reg add '$key' /v LogPixels /t REG_DWORD /d $((16#$old)) /f >/dev/null 2>&1")
  else
    cleanup_steps+=("'$wine_run' reg delete '$key' /v LogPixels /f >/dev/null 2>&1")
  fi
  "$wine_run" reg add "$key" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 ||
    fail "cannot set the screen's pixels per inch"
  show_end_of_run
}

# The window's inside, as the program sees it, is 455x42 (303x28 at 144
# pixels per inch), in the middle of the screen; its letters stand at least
# 15 pixels high (the 12-pixel font at 96 draws them 12 high at most); it
# reads its final count.
check_end_of_run_144dpi() {
  local letters
  [[ $window_size == 455x42 ]] || fail "the window's inside is $window_size, not 455x42 (303x28 scaled by 1.5)"
  centred || fail "the window is not in the middle of the screen: $win_x,$win_y"
  client_width=455 client_height=42 frame=$(((win_width - 455) / 2))
  caption=$((win_height - 42 - 2 * frame))
  letters=$(convert "$window_picture" -crop "${client_width}x${client_height}+$frame+$((frame + caption))" +repage \
    -colorspace Gray -threshold 50% -trim -format %h info:)
  ((letters >= 15)) || fail "the window's letters are $letters pixels high, as at 96 pixels per inch"
  check_final_count
}

# The window's inside is 303x28 (its form); Wine's dialog frame adds 3
# pixels on each side and its caption bar 19 more above.
client_width=303 client_height=28 frame=3 caption=19

# The window in the middle of the screen at its size, and its close button
# drawn: the button's one mark is the cross of Wine's Marlett font, the same
# mirrored left to right and top to bottom. Without that font the button
# shows the letter "r" instead.
check_end_of_run() {
  local width=$((client_width + 2 * frame)) height=$((client_height + 2 * frame + caption))
  local mark=$work/close-mark.png size dark flopped flipped
  # The dark pixels of the caption bar's right end (its frame and the bar
  # itself are lighter).
  convert "$window_picture" -crop "30x$((frame + caption))+$((win_width - 30))+0" +repage \
    -colorspace Gray -threshold 35% -trim +repage "$mark"
  size=$(identify -format '%w %h' "$mark")
  dark=$(convert "$mark" -format '%[fx:int(w*h*(1-mean)+0.5)]' info:)
  flopped=$(convert "$mark" \( +clone -flop \) -compose difference -composite -format '%[fx:int(w*h*mean+0.5)]' info:)
  flipped=$(convert "$mark" \( +clone -flip \) -compose difference -composite -format '%[fx:int(w*h*mean+0.5)]' info:)
  local problems=()
  [[ $win_width == "$width" && $win_height == "$height" ]] ||
    problems+=("the window is ${win_width}x${win_height}, not ${width}x${height}")
  centred || problems+=("the window is not in the middle of the screen: $win_x,$win_y")
  read -r mark_width mark_height <<<"$size"
  ((mark_width >= 5 && mark_height >= 5 && dark >= 8 && flopped == 0 && flipped == 0)) ||
    problems+=("the close button shows no cross (its mark: ${mark_width}x${mark_height}, $dark dark pixels, $flopped and $flipped differ mirrored)")
  ((${#problems[@]} == 0)) || fail "$window_picture: ${problems[*]}"
  check_final_count
}

# check_final_count: the window shows, in Japanese, the number of files in
# the list the run saved (its lines less the header), grouped in threes:
# its text says so, and its picture reads so. The inside is read alone: the
# icon of the caption bar reads as letters before the count.
check_final_count() {
  local expected
  expected=$(python3 -c 'import sys; print("{:,} 個のファイル".format(int(sys.argv[1]) - 1))' \
    "$(wc -l <"$cwd/FileList.csv")")
  [[ $window_text == "$expected" ]] || fail "the window shows \"$window_text\", not \"$expected\""
  check_reads "$window_picture" --inside '個のファイル'
}

# A long run ends as a short one does: its window at its place, the count in
# it that of the whole list, not the last one shown while the walk ran, and
# the list complete.
check_end_of_long_run() {
  check_end_of_run
  check_list "$cwd/FileList.csv" "$root" --expect <(expect_files "$root")
}

# ---------------------------------------------------------------------------
# progress: a run long enough for the window to show early, with the number
# of files listed so far and the folder being read; Esc then stops it.

show_progress() {
  local window
  make_long_run_tree "$root"
  printf 'old list\r\n' >"$cwd/FileList.csv"
  start_program
  window=$(wait_for_window "$program_pid" --classname "^${program_name//./\\.}\$")
  [[ -n $window ]] || fail "the window did not show while the walk ran"
  # As root, the next folder the walk opens once its window shows waits until
  # Esc was pressed (ten seconds at most), so the walk cannot end before the
  # picture, however fast it runs.
  if [[ $(id -u) == 0 ]]; then
    python3 "$waiter" hold-open "$root" 'folder-*' --ready "$work/armed" --timeout 120 -- \
      python3 "$waiter" exists "$work/pictured" --timeout 10 &
    background_pids+=("$!")
    wait_for_file "$work/armed" "$!" || fail "cannot hold a folder of the tree"
  fi
  # The program draws the progress itself, several times a second.
  sleep 0.5
  take_picture "$window"
  xdotool windowfocus "$window" key Escape 2>/dev/null || true
  : >"$work/pictured"
  end_of_program
  [[ $status -ne 0 ]] || fail "the run went on to its end: the window showed too late to be closed"
  [[ $(cat "$cwd/FileList.csv") == $'old list\r' ]] || fail "the stopped run changed FileList.csv"
}

# The window in the middle of the screen at its size, reading the count of
# files in Japanese and the folder being read.
check_progress() {
  local width=$((client_width + 2 * frame)) height=$((client_height + 2 * frame + caption))
  [[ $win_width == "$width" && $win_height == "$height" ]] ||
    fail "the window is ${win_width}x${win_height}, not ${width}x${height}"
  centred || fail "the window is not in the middle of the screen: $win_x,$win_y"
  check_reads "$window_picture" '個のファイル' 'folder'
}

# ---------------------------------------------------------------------------

case $state in
  error-box) show_error_box; check_error_box ;;
  end-of-run) show_end_of_run; check_end_of_run ;;
  progress) show_progress; check_progress ;;
  end-of-long-run) show_end_of_long_run; check_end_of_long_run ;;
  end-of-run-utf8) show_end_of_run_utf8; check_end_of_run_utf8 ;;
  end-of-run-144dpi) show_end_of_run_144dpi; check_end_of_run_144dpi ;;
  *) fail "unknown state" ;;
esac
echo "PASS [picture $state]"
