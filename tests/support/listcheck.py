#!/usr/bin/env python3
"""Checks a FileList.csv that Fennory wrote, byte for byte.

    listcheck.py LIST --mode native|wine --root DIR [--expect FILE] [--allow REGEX]
                 [--locale-dates]

The list is read as bytes. The first line must be the header in the build's
character set, every line must end with CR LF and hold no other CR or LF, and
no byte-order mark may stand before the header. Every further line is
"folder,name,date": the folder is the text of DIR as the program shows it
followed by a folder below it, ending with the separator; it is split off by
its known text (not at a comma), so names and folders may hold commas. The
date is everything after the last comma and must have the build's format.

Names are shown as the program shows them:
  native  (C.UTF-8)  bytes as they are, except that CR, LF and every byte that
                     begins no valid UTF-8 character become '?'; dates are
                     "mm/dd/yyyy", then " hh:mm:ss" unless it is midnight.
  wine    (code page 932, Japanese locale) the path is "Z:" and the Unix path
                     with backslashes; each character becomes its own code
                     page 932 bytes when it has an exact (round-trip) mapping,
                     and '?' otherwise (no look-alikes); dates are "yyyy/M/d",
                     then " H:mm:ss" unless it is midnight.

FILE holds the expected files as records "TIME<TAB>PATH<NUL>": PATH is the real
name relative to DIR ('/' between folders). TIME is one of: empty (any date of
the build's format); the UTC time "YYYY-MM-DD hh:mm:ss", whose date text in
the build's format the line must show; or "=TEXT", the exact date text the
line must show, written in UTF-8 and shown in the build's character set ("="
alone: an empty date field). Given FILE, the list
must name exactly these files, each as often as it is expected (a multiset):
nothing missing, nothing twice, nothing else. REGEX (matched against the whole
shown path below DIR) names files that may be listed besides, any number of
times, such as files that come and go during the run. Lines are always
checked for the depth-first rule: the files below any folder form one
unbroken run of lines. With --locale-dates the dates follow the formats of the
locale the program ran in: they are not held to the build's format, and only
the "=TEXT" expectations are compared.

Exit status: 0 when the list passes, 1 when it does not (the differences are
printed on standard error), 2 when the check itself cannot be made.
"""

import argparse
import datetime
import errno
import functools
import os
import re
import sys

HEADER = {
    "native": "ファイル一覧".encode("utf-8"),
    "wine": bytes.fromhex("83 74 83 40 83 43 83 8b 88 ea 97 97"),  # code page 932
}
SEPARATOR = {"native": b"/", "wine": b"\\"}
BYTE_ORDER_MARKS = (b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff")
# Printed per kind of difference; the rest is counted.
SHOW_AT_MOST = 20


class SetupError(Exception):
    """The check cannot be made as asked (not a fault of the list)."""


# ---------------------------------------------------------------------------
# Names as the program shows them


def plain(name):
    """Whether every byte of `name` is ASCII other than CR and LF: shown as
    it is by both builds."""
    return name.isascii() and b"\r" not in name and b"\n" not in name


def shown_native(name):
    if plain(name):
        return name
    out = bytearray()
    i, n = 0, len(name)
    while i < n:
        c = name[i]
        size = 1 if c < 0x80 and c not in (0x0D, 0x0A) else valid_utf8_size(name, i)
        out += name[i:i + size] if size else b"?"
        i += size or 1
    return bytes(out)


def valid_utf8_size(data, i):
    """Length of the valid UTF-8 character at data[i], 0 when none begins there."""
    if data[i] in (0x0D, 0x0A):
        return 0
    for size in (2, 3, 4):
        piece = data[i:i + size]
        if len(piece) < size:
            return 0
        try:
            if len(piece.decode("utf-8")) == 1:
                return size
        except UnicodeDecodeError:
            pass
    return 0


def cp932_char(ch):
    """The code page 932 bytes of one character, or b'?' without an exact
    (round-trip) mapping: a look-alike is never taken."""
    if ch in "\r\n":
        return b"?"
    if ord(ch) > 0xFFFF:
        # Two UTF-16 units, each of which the code page lacks.
        return b"??"
    try:
        data = ch.encode("cp932")
    except UnicodeEncodeError:
        return b"?"
    return data if data.decode("cp932") == ch else b"?"


def shown_wine(name):
    if plain(name):
        return name
    try:
        text = name.decode("utf-8")
    except UnicodeDecodeError:
        raise SetupError("under Wine every name must be UTF-8: %r" % name)
    return b"".join(cp932_char(ch) for ch in text)


SHOWN = {"native": shown_native, "wine": shown_wine}


def root_text(mode, root):
    parts = [SHOWN[mode](p) for p in root.split(b"/") if p]
    sep = SEPARATOR[mode]
    if mode == "native":
        return b"/" + b"".join(p + sep for p in parts)
    return b"Z:" + sep + b"".join(p + sep for p in parts)


# ---------------------------------------------------------------------------
# Dates


DATE_PATTERNS = {
    "native": re.compile(rb"(\d\d)/(\d\d)/(\d{4})(?: (\d\d):(\d\d):(\d\d))?"),
    "wine": re.compile(rb"(\d{4})/([1-9]\d?)/([1-9]\d?)(?: (1?\d|2[0-3]):(\d\d):(\d\d))?"),
}


# A list holds few distinct dates and many lines: each is judged once.
@functools.lru_cache(maxsize=4096)
def date_problem(mode, text):
    """None when `text` is a date text of the build, else what is wrong."""
    m = DATE_PATTERNS[mode].fullmatch(text)
    if not m:
        return "not a date of the form %s" % ("mm/dd/yyyy[ hh:mm:ss]" if mode == "native"
                                               else "yyyy/M/d[ H:mm:ss]")
    g = m.groups()
    if mode == "native":
        month, day, year = int(g[0]), int(g[1]), int(g[2])
    else:
        year, month, day = int(g[0]), int(g[1]), int(g[2])
    try:
        datetime.date(year, month, day)
        if g[3] is not None:
            datetime.time(int(g[3]), int(g[4]), int(g[5]))
    except ValueError:
        return "no such date or time"
    if g[3] is not None and int(g[3]) == int(g[4]) == int(g[5]) == 0:
        return "midnight is shown as the date alone"
    return None


def date_text(mode, when):
    """The date text the build shows for the UTC time "YYYY-MM-DD hh:mm:ss",
    or for the literal "=TEXT"."""
    if when.startswith("="):
        try:
            return when[1:].encode("utf-8" if mode == "native" else "cp932")
        except UnicodeEncodeError:
            raise SetupError("the date text %r has no form in code page 932" % when[1:])
    try:
        t = datetime.datetime.strptime(when, "%Y-%m-%d %H:%M:%S")
    except ValueError:
        raise SetupError("not a time YYYY-MM-DD hh:mm:ss: %r" % when)
    if mode == "native":
        text = "%02d/%02d/%04d" % (t.month, t.day, t.year)
        clock = " %02d:%02d:%02d" % (t.hour, t.minute, t.second)
    else:
        text = "%d/%d/%d" % (t.year, t.month, t.day)
        clock = " %d:%02d:%02d" % (t.hour, t.minute, t.second)
    if (t.hour, t.minute, t.second) != (0, 0, 0):
        text += clock
    return text.encode("ascii")


# ---------------------------------------------------------------------------
# The tree


def real_folders(root):
    """Every folder below `root` that a walk can enter (links not followed),
    as tuples of names. The walk changes into each folder by its own name,
    so no path length limit applies and no descriptor stays open."""
    folders = [()]
    start = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    try:
        change_folder(root)
        stack = [((), iter(sorted_subfolders()))]
        while stack:
            path, children = stack[-1]
            child = next(children, None)
            if child is None:
                stack.pop()
                if stack:
                    os.chdir(b"..")
                continue
            try:
                os.chdir(child)
            except OSError:
                continue
            folders.append(path + (child,))
            try:
                subs = sorted_subfolders()
            except OSError:
                subs = []
            stack.append((path + (child,), iter(subs)))
    except OSError as error:
        raise SetupError("cannot walk %r: %s" % (root, error))
    finally:
        os.fchdir(start)
        os.close(start)
    return folders


def change_folder(path):
    """Changes into `path`, in steps of one folder when it is longer than
    the system takes in one piece."""
    try:
        os.chdir(path)
    except OSError as error:
        if error.errno != errno.ENAMETOOLONG or not path.startswith(b"/"):
            raise
        os.chdir(b"/")
        for part in path.split(b"/"):
            if part:
                os.chdir(part)


def sorted_subfolders():
    with os.scandir(b".") as entries:
        return sorted(e.name for e in entries if e.is_dir(follow_symlinks=False))


# ---------------------------------------------------------------------------
# The check


def printable(mode, data, limit=160):
    text = data.decode("utf-8" if mode == "native" else "cp932", "backslashreplace")
    text = "".join(ch if ch.isprintable() else ch.encode("unicode_escape").decode("ascii")
                   for ch in text)
    if len(text) > limit:
        text = text[:limit // 2] + " ... " + text[-limit // 2:]
    return text


class Checker:
    def __init__(self, mode, root, expected, allow, locale_dates=False):
        self.mode = mode
        self.locale_dates = locale_dates
        self.sep = SEPARATOR[mode]
        self.sep_comma = self.sep + b","
        # Each name and folder is shown once, however many paths hold it.
        self.shown = functools.lru_cache(maxsize=None)(SHOWN[mode])
        self.folder_texts = {}
        self.added = set()
        self.root = root
        self.root_text = root_text(mode, root)
        self.allow = allow
        self.problems = []
        self.allowed_extra = 0
        # Shown folder text below the root (ending with the separator, empty
        # for the root itself) -> the real folder, a tuple of names.
        self.folders = {}
        for folder in real_folders(root):
            self.add_folder(folder)
        # (shown folder text, shown name) -> [times expected, date text or None,
        # whether the text is literal]
        self.expected = None
        if expected is not None:
            self.expected = {}
            folder = text = None
            for when, path in expected:
                parts = path.split(b"/")
                if b"" in parts:
                    parts = [p for p in parts if p]
                if not parts:
                    raise SetupError("an empty expected path")
                parent = tuple(parts[:-1])
                # The files of one folder mostly come one after another.
                if parent != folder:
                    folder = parent
                    for depth in range(len(folder) + 1):
                        self.add_folder(folder[:depth])
                    text = self.folder_text(folder)
                key = (text, self.shown(parts[-1]))
                entry = self.expected.setdefault(key, [0, None, False])
                entry[0] += 1
                if when:
                    entry[1] = date_text(mode, when)
                    entry[2] = when.startswith("=")

    def folder_text(self, folder):
        text = self.folder_texts.get(folder)
        if text is None:
            text = self.folder_text(folder[:-1]) + self.shown(folder[-1]) + self.sep if folder else b""
            self.folder_texts[folder] = text
        return text

    def add_folder(self, folder):
        if folder in self.added:
            return
        self.added.add(folder)
        text = self.folder_text(folder)
        known = self.folders.setdefault(text, folder)
        if known != folder:
            raise SetupError("the folders %r and %r are shown alike; the list cannot tell "
                             "them apart" % (b"/".join(known), b"/".join(folder)))

    def problem(self, kind, text):
        self.problems.append((kind, text))

    def split_lines(self, data):
        for bom in BYTE_ORDER_MARKS:
            if data.startswith(bom):
                self.problem("format", "the list begins with a byte-order mark")
                data = data[len(bom):]
                break
        lines = data.split(b"\r\n")
        if lines[-1] != b"":
            self.problem("format", "the last line does not end with CR LF: %s"
                         % printable(self.mode, lines[-1]))
        else:
            lines.pop()
        for number, line in enumerate(lines, 1):
            if b"\r" in line or b"\n" in line:
                self.problem("format", "line %d holds a CR or LF that does not end it: %s"
                             % (number, printable(self.mode, line)))
        if not lines or lines[0] != HEADER[self.mode]:
            self.problem("format", "the first line is not the header: %s"
                         % printable(self.mode, lines[0] if lines else b""))
        return lines

    def fallback_folder(self, rest):
        """Folder text and name of a line whose folder is not known: the name
        holds no separator character, so the folder ends at the last one."""
        end = None
        i = 0
        while i < len(rest):
            c = rest[i]
            if rest[i:i + 1] == self.sep and rest[i + 1:i + 2] == b",":
                end = i + 1
            # A lead byte of code page 932 takes the next byte with it.
            i += 2 if self.mode == "wine" and (0x81 <= c <= 0x9F or 0xE0 <= c <= 0xFC) else 1
        if end is None:
            return None
        return rest[:end], rest[end + 1:]

    def parse(self, number, line):
        """(folder text, real folder or None, name, date) of a file line; None
        after reporting a line that cannot be read."""
        if not line.startswith(self.root_text):
            self.problem("outside", "line %d is not below the root folder %s: %s"
                         % (number, printable(self.mode, self.root_text), printable(self.mode, line)))
            return None
        rest = line[len(self.root_text):]
        comma = rest.rfind(b",")
        if comma < 0:
            self.problem("format", "line %d has no comma: %s" % (number, printable(self.mode, line)))
            return None
        date = rest[comma + 1:]
        rest = rest[:comma]
        # Every known folder text that the line begins with, followed by a comma.
        candidates = [b""] if rest.startswith(b",") else []
        sep_comma = self.sep_comma
        i = rest.find(sep_comma)
        while i >= 0:
            folder = rest[:i + 1]
            if folder in self.folders:
                candidates.append(folder)
            i = rest.find(sep_comma, i + 1)
        choice = None
        if len(candidates) == 1:
            choice = candidates[0]
        else:
            for folder in candidates:
                if self.expected is not None and (folder, rest[len(folder) + 1:]) in self.expected:
                    choice = folder
            if choice is None and candidates:
                choice = max(candidates, key=len)
        if choice is not None:
            return choice, self.folders[choice], rest[len(choice) + 1:], date
        split = self.fallback_folder(rest)
        if split is None:
            self.problem("format", "line %d has no folder ending with %s: %s"
                         % (number, printable(self.mode, self.sep), printable(self.mode, line)))
            return None
        folder, name = split
        parts = folder.split(self.sep)[:-1] if folder else []
        if any(p in (b"", b".", b"..") for p in parts):
            self.problem("outside", "line %d names a folder outside the tree: %s"
                         % (number, printable(self.mode, line)))
            return None
        return folder, None, name, date

    def check(self, data):
        lines = self.split_lines(data)
        listed = {}
        runs = {}  # folder (tuple) -> [first line, last line, count]
        # The lines of one folder in a row count towards the runs together.
        block = None  # [folder (tuple), first line, last line, count]

        def count_block():
            parts, first, last, count = block
            for depth in range(len(parts) + 1):
                run = runs.setdefault(parts[:depth], [first, last, 0])
                run[1] = last
                run[2] += count

        for number, line in enumerate(lines[1:], 2):
            parsed = self.parse(number, line)
            if parsed is None:
                continue
            folder_text, folder, name, date = parsed
            if not name:
                self.problem("format", "line %d has an empty name: %s"
                             % (number, printable(self.mode, line)))
            key = (folder_text, name)
            listed.setdefault(key, []).append(number)
            _, shown, literal = (self.expected or {}).get(key, (0, None, False))
            if not (literal or self.locale_dates):
                wrong = date_problem(self.mode, date)
                if wrong:
                    self.problem("date", "line %d (%s): date %r: %s"
                                 % (number, printable(self.mode, folder_text + name),
                                    printable(self.mode, date), wrong))
            if shown is not None and (literal or not self.locale_dates):
                if date != shown:
                    self.problem("date", "line %d (%s): date %s, expected %s"
                                 % (number, printable(self.mode, folder_text + name),
                                    printable(self.mode, date),
                                    printable(self.mode, shown)))
            # Folders not in the tree (gone by now) count by their shown parts.
            parts = folder if folder is not None else tuple(folder_text.split(self.sep)[:-1])
            if block is not None and block[0] == parts:
                block[2] = number
                block[3] += 1
            else:
                if block is not None:
                    count_block()
                block = [parts, number, number, 1]
        if block is not None:
            count_block()
        for parts, (first, last, count) in sorted(runs.items()):
            if last - first + 1 != count:
                self.problem("order", "the %d files below %s are not one run of lines (lines %d to %d)"
                             % (count, printable(self.mode, self.root_text + self.folder_text(parts)),
                                first, last))
        if self.expected is not None:
            self.compare(listed)
        return len(lines) - 1

    def compare(self, listed):
        # Only the keys with a problem are sorted (for a stable report): a
        # list that is right has nothing to sort.
        wrong = [key for key, (times, _, _) in self.expected.items() if len(listed.get(key, ())) != times]
        for key in sorted(wrong):
            times = self.expected[key][0]
            got = len(listed.get(key, []))
            if got < times:
                self.problem("missing", "not listed%s: %s"
                             % ("" if times == 1 else " %d of %d times" % (times - got, times),
                                printable(self.mode, key[0] + key[1])))
            elif got > times:
                self.problem("twice", "listed %d times (lines %s), expected %d: %s"
                             % (got, ", ".join(map(str, listed[key][:5])), times,
                                printable(self.mode, key[0] + key[1])))
        for key in sorted(key for key in listed if key not in self.expected):
            numbers = listed[key]
            if self.allow is not None and self.allow.fullmatch(key[0] + key[1]):
                self.allowed_extra += len(numbers)
                continue
            known = "" if key[0] in self.folders else " (a folder not in the tree)"
            self.problem("unexpected", "listed but not expected%s, line %d: %s"
                         % (known, numbers[0], printable(self.mode, key[0] + key[1])))


def read_expected(path):
    with open(path, "rb") as f:
        data = f.read()
    records = data.split(b"\0")
    if records[-1] != b"":
        raise SetupError("%s: the last record does not end with NUL" % path)
    expected = []
    for record in records[:-1]:
        when, tab, name = record.partition(b"\t")
        if not tab:
            raise SetupError("%s: a record without TIME<TAB>: %r" % (path, record))
        expected.append((when.decode("utf-8"), name))
    return expected


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("list", help="the FileList.csv to check")
    parser.add_argument("--mode", required=True, choices=sorted(HEADER))
    parser.add_argument("--root", required=True, help="the program's folder (a real path)")
    parser.add_argument("--expect", help="the expected files: records TIME<TAB>PATH<NUL>")
    parser.add_argument("--allow", help="files (shown paths below the root) that may be listed besides")
    parser.add_argument("--locale-dates", action="store_true",
                        help="dates in the locale's formats: only literal expected texts are compared")
    args = parser.parse_args(argv)
    try:
        with open(args.list, "rb") as f:
            data = f.read()
        expected = read_expected(args.expect) if args.expect else None
        allow = re.compile(os.fsencode(args.allow), re.DOTALL) if args.allow else None
        root = os.path.realpath(os.fsencode(args.root))
        checker = Checker(args.mode, root, expected, allow, args.locale_dates)
        count = checker.check(data)
    except (SetupError, OSError) as error:
        print("listcheck: %s" % error, file=sys.stderr)
        return 2
    if checker.problems:
        by_kind = {}
        for kind, text in checker.problems:
            by_kind.setdefault(kind, []).append(text)
        print("%s: %d problems:" % (args.list, len(checker.problems)), file=sys.stderr)
        for kind, texts in by_kind.items():
            for text in texts[:SHOW_AT_MOST]:
                print("  %s" % text, file=sys.stderr)
            if len(texts) > SHOW_AT_MOST:
                print("  ... and %d more of this kind (%s)" % (len(texts) - SHOW_AT_MOST, kind),
                      file=sys.stderr)
        return 1
    extra = " (%d of them allowed besides the expected)" % checker.allowed_extra if allow else ""
    print("%s: %d files listed as they should be%s" % (args.list, count, extra))
    return 0


if __name__ == "__main__":
    # Whatever the locale, a name that cannot be printed is escaped.
    sys.stderr.reconfigure(errors="backslashreplace")
    sys.stdout.reconfigure(errors="backslashreplace")
    sys.exit(main(sys.argv[1:]))
