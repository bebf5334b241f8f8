#!/bin/bash
# The Windows package of one architecture, as a user gets it, one case per
# call:
#   fennory_package.sh contents ARCH BUILD_DIR
#   fennory_package.sh debug    ARCH BUILD_DIR
#   fennory_package.sh run      ARCH BUILD_DIR
#   fennory_package.sh calc     ARCH BUILD_DIR
# ARCH is win64 or win32; BUILD_DIR the Windows build of that architecture,
# where cpack left Fennory-<version>-ARCH.zip and -ARCH-debug.zip. The
# version is the project version of CMakeLists.txt.
#
# contents: the ZIP holds exactly Fennory.exe (the build's shipped program,
# whose version record names the version, with its manifest, icon and
# version record as Windows and Explorer read them: resources_check.py),
# README.txt (the guide: UTF-8
# with a byte order mark, CR LF line ends, Japanese first, naming the
# version, covering what a user must know, and no Japanese sentence broken
# between two of its characters) and LICENSE.txt (the license
# with CR LF line ends), in the order of their names, each with the time of
# the commit the sources are at, no owner, and the permissions of a program
# or a text.
# debug: the debug ZIP holds exactly Fennory.exe.debug, recorded as the
# texts are; the shipped program has no debug section and no symbols, its
# .gnu_debuglink names that file with its CRC-32, both come from the build's
# program, and the debug file has the line tables of the program's own code
# without the folder of the sources (debug_check.py).
# run: the program unpacked from the ZIP runs under Wine in the Japanese
# locale (code page 932) on a tree and lists it, hidden and system files
# too. Skipped (77) for win32 where Wine cannot run 32-bit programs.
# calc: the list the unpacked program writes under Wine, of names that
# Calc changes, opened by LibreOffice Calc (headless, in the Japanese
# locale) as the guide tells a user to: the header, one row per file and the
# columns as written, with either Japanese character set (calc_check.py).
# Skipped (77) where the package libreoffice-calc cannot be had, and as
# run is.
set -euo pipefail

case_name=$1 arch=$2 build_dir=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_root=$(cd "$here/../.." && pwd)
source "$here/../support/program_fixture.sh"
[[ $case_name != run && $case_name != calc ]] || on_own_display wine 1280x1024 "$0" "$@"
fixture_begin "package $arch $case_name" wine
export TZ=UTC

version=$(sed -n 's/^project(Fennory VERSION \([0-9][0-9.]*\).*/\1/p' "$source_root/CMakeLists.txt")
[[ -n $version ]] || fail "no project version in CMakeLists.txt"
zip=$build_dir/Fennory-$version-$arch.zip
debug_zip=$build_dir/Fennory-$version-$arch-debug.zip
[[ -f $zip ]] || fail "no $zip"
[[ -f $debug_zip ]] || fail "no $debug_zip"
case $arch in
  win64) mingw=x86_64-w64-mingw32 ;;
  win32) mingw=i686-w64-mingw32 ;;
  *) fail "unknown architecture $arch" ;;
esac

# The ZIP unpacked into a fresh folder, as a user would.
unpacked=$work/unpacked
python3 -m zipfile -e "$zip" "$unpacked"

# check_entries ZIP NAME:MODE...: the entries and their records: names in
# order, times, owners, modes.
check_entries() {
  python3 - "$(commit_time)" "$@" <<'PYTHON' || fail "the entries of $1 are not as made"
import datetime, struct, sys, zipfile
epoch, path = int(sys.argv[1]), sys.argv[2]
names = [entry.split(":")[0] for entry in sys.argv[3:]]
modes = {entry.split(":")[0]: int(entry.split(":")[1], 8) for entry in sys.argv[3:]}
infos = zipfile.ZipFile(path).infolist()
bad = []
if [i.filename for i in infos] != names:
    bad.append("entries %s, expected %s" % ([i.filename for i in infos], names))
when = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
dos_time = (when.year, when.month, when.day, when.hour, when.minute, when.second // 2 * 2)
for info in infos:
    if info.date_time != dos_time:
        bad.append("%s: time %s, expected %s (UTC)" % (info.filename, info.date_time, dos_time))
    if info.external_attr >> 16 != modes.get(info.filename):
        bad.append("%s: mode %o" % (info.filename, info.external_attr >> 16))
    extra = info.extra
    while len(extra) >= 4:
        tag, size = struct.unpack_from("<HH", extra)
        body = extra[4:4 + size]
        if tag == 0x5455 and body[0] & 1 and struct.unpack_from("<I", body, 1)[0] != epoch:
            bad.append("%s: time field %d, expected %d" % (info.filename, struct.unpack_from("<I", body, 1)[0], epoch))
        if tag == 0x7875:  # version, uid size, uid, gid size, gid
            uid_size = body[1]
            if any(body[2:2 + uid_size]) or any(body[3 + uid_size:]):
                bad.append("%s: an owner is recorded" % info.filename)
        extra = extra[4 + size:]
for line in bad:
    print("  " + line)
sys.exit(1 if bad else 0)
PYTHON
}

case_contents() {
  check_entries "$zip" Fennory.exe:100755 LICENSE.txt:100644 README.txt:100644
  cmp -s "$unpacked/Fennory.exe" "$build_dir/package/shipped/Fennory.exe" ||
    fail "Fennory.exe is not the build's shipped program"
  check_version_record "$unpacked/Fennory.exe"
  python3 "$here/resources_check.py" "$mingw-windres" "$unpacked/Fennory.exe" ||
    fail "the manifest, icon or version record of Fennory.exe is not as made"
  check_guide "$unpacked/README.txt"
  check_crlf_text "$unpacked/LICENSE.txt"
  cmp -s <(tr -d '\r' <"$unpacked/LICENSE.txt") "$source_root/LICENSE" ||
    fail "LICENSE.txt is not the license of the sources"
}

# commit_time: the time every entry carries (package/CPackProject.cmake).
commit_time() {
  if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
    echo "$SOURCE_DATE_EPOCH"
  else
    git -C "$source_root" log -1 --format=%ct 2>/dev/null || echo 1767225600
  fi
}

# check_version_record EXE: its version record carries the project version.
check_version_record() {
  local numbers=${version//./, } rc
  rc=$("$mingw-windres" -i "$1" -O rc) || fail "cannot read the resources of $1"
  grep -q "^ *FILEVERSION $numbers, 0$" <<<"$rc" && grep -q "^ *PRODUCTVERSION $numbers, 0$" <<<"$rc" &&
    grep -q "VALUE \"FileVersion\", \"$version\\.0\"" <<<"$rc" &&
    grep -q "VALUE \"ProductVersion\", \"$version\\.0\"" <<<"$rc" ||
    fail "the version record does not name $version: $(grep -iE 'version' <<<"$rc" | head -8)"
}

# check_crlf_text FILE: every line ends with CR LF, and no other CR or LF.
check_crlf_text() {
  python3 - "$1" <<'PYTHON' || fail "$1 has other line ends than CR LF"
import sys
data = open(sys.argv[1], "rb").read()
lines = data.split(b"\r\n")
sys.exit(0 if data.endswith(b"\r\n") and not any(b"\r" in l or b"\n" in l for l in lines) else 1)
PYTHON
}

# check_guide FILE: UTF-8 with a byte order mark, CR LF, the Japanese part
# before the English one, the version named, the notes on Excel, the
# warning of an unsigned program and the list's character set in both parts,
# and the Japanese paragraphs not broken inside a sentence.
check_guide() {
  check_crlf_text "$1"
  python3 - "$1" "$version" <<'PYTHON' || fail "the guide $1 is not as made"
import sys
data, version = open(sys.argv[1], "rb").read(), sys.argv[2]
problems = []
if not data.startswith(b"\xef\xbb\xbf"):
    problems.append("no byte order mark")
text = data[3:].decode("utf-8")
if ("Fennory %s\r\n" % version) not in text:
    problems.append("the version %s is not named" % version)
japanese, english = text.find("ファイル一覧を作るツール"), text.find("\r\nEnglish\r\n")
if not 0 <= japanese < english:
    problems.append("not Japanese first with an English part after it")
# What a user must know before Excel or LibreOffice Calc opens the list or
# Windows warns of the program, in both parts: formulas, the row limit, the
# import as text, the character set Calc must be told, the warning of an
# unsigned program and its Unblock control (a check box on Windows 10 and
# 11, a button before), and the setting the character set follows.
needed = {
    "Japanese": ["「=」「+」「-」「@」", "1,048,576", "［テキストまたは CSV から］", "［テキスト］",
                 "「日本語 (Windows-932)」", "Windows によって PC が保護されました", "［許可する］",
                 "［ブロックの解除］ボタン", "ワールドワイド言語サポートで Unicode UTF-8 を使用"],
    "English": ["=, +, - or @", "1,048,576", "From Text/CSV", "Data Type to Text", "\"Japanese (Windows-932)\"",
                "Windows protected your PC", "Unblock", "Use Unicode UTF-8 for worldwide language support"],
}
parts = {"Japanese": text[:english], "English": text[english:]}
for part, phrases in needed.items():
    for phrase in phrases:
        if phrase not in parts[part].replace("\r\n", " "):
            problems.append("the %s part does not say %r" % (part, phrase))
# Notepad wraps long lines itself: a Japanese sentence is not broken between
# two of its characters (a break after 、 or 。 or a closing bracket reads
# as a pause). Headings stand on lines of their own.
def japanese(c):
    return "\u3000" <= c <= "\u30ff" or "\u3400" <= c <= "\u9fff" or "\uff00" <= c <= "\uffef"
lines = parts["Japanese"].split("\r\n")
for number, (line, following) in enumerate(zip(lines, lines[1:]), 1):
    following = following.lstrip()
    if (line and following and not line.startswith("■") and japanese(line[-1]) and japanese(following[0])
            and line[-1] not in "、。」』）］】〕〉》"):
        problems.append("line %d breaks a Japanese sentence: %r / %r" % (number, line[-8:], following[:8]))
for problem in problems:
    print("  " + problem)
sys.exit(1 if problems else 0)
PYTHON
}

case_debug() {
  check_entries "$debug_zip" Fennory.exe.debug:100644
  python3 -m zipfile -e "$debug_zip" "$work/debug"
  python3 "$here/debug_check.py" "$mingw-objdump" "$unpacked/Fennory.exe" "$work/debug/Fennory.exe.debug" \
    "$build_dir/app/Fennory.exe" "$source_root" || fail "the debug file does not match the shipped program"
}

# skip_without_wine_for_arch: skipped where Wine cannot run the program of
# this architecture.
skip_without_wine_for_arch() {
  if [[ $arch == win32 ]] && ! wine32_error=$(/usr/lib/wine/wine --version 2>&1); then
    skip "this machine's Wine cannot run 32-bit programs (wine32: ${wine32_error:-not installed})"
  fi
}

case_run() {
  skip_without_wine_for_arch
  program=$unpacked/Fennory.exe
  install_program "$root"
  touch -m -d '2025-04-02 10:00:00' "$root/$program_name"
  local expected=$work/expected t
  printf '%s\t%s\0' '2025-04-02 10:00:00' "$program_name" >"$expected"
  for t in '写真/2025/IMG_0001.jpg|2025-04-01 09:15:30' '書類/見積書.xlsx|2025-03-28 17:42:10' \
           'a,b.txt|2024-02-03 04:05:06' '隠し/内.txt|2024-05-06 07:08:10' '隠し.txt|2024-05-06 07:08:12'; do
    mkdir -p "$(dirname "$root/${t%|*}")"
    echo data >"$root/${t%|*}"
    touch -m -d "${t#*|}" "$root/${t%|*}"
    printf '%s\t%s\0' "${t#*|}" "${t%|*}" >>"$expected"
  done
  # Listed as any other: a hidden system file, and a file in a hidden system
  # folder. Wine keeps these attributes in an extended attribute of the
  # Linux file, where the file system has them.
  if python3 -c 'import os, sys
for p in sys.argv[1:]: os.setxattr(p, "user.DOSATTRIB", b"0x6")' "$root/隠し" "$root/隠し.txt" 2>/dev/null; then
    local hidden
    hidden=$(cd "$root" && "$wine_run" cmd /c dir /a:hs /b 2>/dev/null | iconv -f cp932 -t utf-8 | tr -d '\r' | sort)
    [[ $hidden == $'隠し\n隠し.txt' ]] || fail "Wine does not see 隠し and 隠し.txt as hidden system entries: $hidden"
  else
    echo "this file system keeps no extended attributes: no hidden or system entries here"
  fi
  # Passed over: a folder beginning with a dot, a name with nothing before
  # its dot.
  mkdir -p "$root/.git"
  echo data >"$root/.git/config"
  echo data >"$root/.gitignore"
  run_program "$cwd"
  check_success
  check_list "$cwd/FileList.csv" "$root" --expect "$expected"
  check_only "$cwd" FileList.csv
}

case_calc() {
  skip_without_wine_for_arch
  local soffice candidate
  if ! soffice=$(command -v soffice); then
    candidate=$(apt-cache policy libreoffice-calc 2>/dev/null | sed -n 's/^ *Candidate: *//p')
    [[ -n $candidate && $candidate != "(none)" ]] ||
      skip "LibreOffice Calc cannot be had here (no package libreoffice-calc)"
    fail "LibreOffice Calc is not installed (scripts/install-deps.sh installs libreoffice-calc)"
  fi
  program=$unpacked/Fennory.exe
  install_program "$root"
  touch -m -d '2025-04-02 10:00:00' "$root/$program_name"
  local expected=$work/expected t
  printf '%s\t%s\0' '2025-04-02 10:00:00' "$program_name" >"$expected"
  # Names Calc would change (a number, a formula), one that shifts the
  # columns, characters of code page 932 that Shift_JIS proper lacks, and
  # Japanese folders.
  for t in '0123|2025-04-01 09:15:30' '=1+1.txt|2024-12-31 23:59:58' 'a,b.txt|2024-02-03 04:05:06' \
           '①～.txt|2025-03-31 08:05:44' '写真/2025/IMG_0001.jpg|2025-04-01 09:16:02' \
           '書類/見積書.xlsx|2025-03-28 17:42:10'; do
    mkdir -p "$(dirname "$root/${t%|*}")"
    echo data >"$root/${t%|*}"
    touch -m -d "${t#*|}" "$root/${t%|*}"
    printf '%s\t%s\0' "${t#*|}" "${t%|*}" >>"$expected"
  done
  run_program "$cwd"
  check_success
  check_list "$cwd/FileList.csv" "$root" --expect "$expected"
  LC_ALL=ja_JP.UTF-8 python3 "$here/calc_check.py" "$soffice" "$cwd/FileList.csv" "$work/calc" ||
    fail "LibreOffice Calc does not read the list as the guide says"
}

case $case_name in
  contents) case_contents ;;
  debug) case_debug ;;
  run) case_run ;;
  calc) case_calc ;;
  *) fail "unknown case" ;;
esac
echo "PASS [package $arch $case_name]"
