#!/usr/bin/env python3
"""The list checker's own rules, and lists it must turn down: a checker that
lets a wrong list pass would let every program-level test pass with it."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import listcheck  # noqa: E402


class ShownNames(unittest.TestCase):
    def test_native_rule(self):
        # CR, LF and every byte that begins no valid UTF-8 character become
        # '?'; everything else, commas and tabs included, stays.
        cases = [
            (b"line\nbreak.txt", b"line?break.txt"),
            (b"carriage\rreturn.txt", b"carriage?return.txt"),
            (b"both\r\n.txt", b"both??.txt"),
            (b"bad\xff\xfe.txt", b"bad??.txt"),
            (b"cut\xe8\xa1.txt", b"cut??.txt"),
            (b"\xf0\x9f\x98x", b"???x"),
            (b"\xed\xa0\x80", b"???"),          # a surrogate is no character
            (b"\xc0\xaf", b"??"),               # nor is an overlong form
            ("表.txt".encode(), "表.txt".encode()),
            ("😀".encode(), "😀".encode()),
            (b"a,b\t?*\\.txt", b"a,b\t?*\\.txt"),
        ]
        for name, shown in cases:
            with self.subTest(name=name):
                self.assertEqual(listcheck.shown_native(name), shown)

    def test_wine_rule(self):
        # Code page 932 bytes where the character maps exactly; '?' for every
        # look-alike, so that no name turns into a separator or another name.
        cases = [
            ("¥", b"?"), ("¢£¬", b"???"), ("‖−〜—", b"????"), ("café", b"caf?"),
            ("한글", b"??"), ("😀", b"??"), ("か\u3099", b"\x82\xa9?"),
            ("表", b"\x95\x5c"), ("ソ", b"\x83\x5c"), ("～", b"\x81\x60"), ("∥", b"\x81\x61"),
            ("a,b", b"a,b"),
        ]
        for name, shown in cases:
            with self.subTest(name=name):
                self.assertEqual(listcheck.shown_wine(name.encode()), shown)

    def test_root_text(self):
        self.assertEqual(listcheck.root_text("native", b"/tmp/x\ny"), b"/tmp/x?y/")
        self.assertEqual(listcheck.root_text("wine", "/tmp/한글/表".encode()),
                         b"Z:\\tmp\\??\\\x95\x5c\\")


class DateTexts(unittest.TestCase):
    def test_expected_texts(self):
        cases = [
            ("native", "2024-03-04 00:00:00", b"03/04/2024"),
            ("native", "1975-06-15 10:20:31", b"06/15/1975 10:20:31"),
            ("wine", "2024-03-04 00:00:00", b"2024/3/4"),
            ("wine", "2024-01-02 03:04:06", b"2024/1/2 3:04:06"),
            ("wine", "2110-12-31 23:59:58", b"2110/12/31 23:59:58"),
        ]
        for mode, when, text in cases:
            with self.subTest(mode=mode, when=when):
                self.assertEqual(listcheck.date_text(mode, when), text)
                self.assertIsNone(listcheck.date_problem(mode, text))

    def test_texts_turned_down(self):
        cases = [
            ("native", b"2024/01/02"), ("native", b"1/2/2024"), ("native", b"01/02/24"),
            ("native", b"13/02/2024"), ("native", b"02/30/2024"), ("native", b"01/02/2024 00:00:00"),
            ("native", b"01/02/2024 24:00:00"), ("native", b"01/02/2024 1:02:03"),
            ("wine", b"2024/01/02"), ("wine", b"2024/1/2 03:04:06"), ("wine", b"2024/1/2 0:00:00"),
            ("wine", b"01/02/2024"), ("wine", b"2024/1/2 3:4:06"), ("wine", b""),
        ]
        for mode, text in cases:
            with self.subTest(mode=mode, text=text):
                self.assertIsNotNone(listcheck.date_problem(mode, text))


class Lists(unittest.TestCase):
    """A small tree and its right list; every change to the list below is a
    fault the checker must report, of the kind named."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = os.fsencode(os.path.realpath(self.tmp.name))
        self.root = self.base + b"/root"
        for folder in (b"a,b/c", b"x", b"e,"):
            os.makedirs(self.root + b"/" + folder)
        os.makedirs(self.base + b"/outside")
        self.files = [b"top.txt", b"a,b/one,1.txt", b"a,b/c/two.txt", b"x/three.txt", b"e,/,f"]
        for path in self.files:
            open(self.root + b"/" + path, "wb").close()

    def tearDown(self):
        self.tmp.cleanup()

    def line(self, path, date=b"01/02/2024 03:04:06", mode="native"):
        folder, _, name = path.rpartition(b"/")
        text = listcheck.root_text(mode, self.root)
        sep = listcheck.SEPARATOR[mode]
        if folder:
            text += folder.replace(b"/", sep) + sep
        return text + b"," + name + b"," + date

    def good_lines(self):
        return [listcheck.HEADER["native"]] + [self.line(p) for p in self.files]

    def run_check(self, data, mode="native", expect=None, allow=None, options=()):
        listfile = self.base + b"/FileList.csv"
        with open(listfile, "wb") as f:
            f.write(data)
        expectfile = self.base + b"/expected"
        with open(expectfile, "wb") as f:
            for when, path in expect if expect is not None else [("", p) for p in self.files]:
                f.write(when.encode() + b"\t" + path + b"\0")
        args = [os.fsdecode(listfile), "--mode", mode, "--root", os.fsdecode(self.root),
                "--expect", os.fsdecode(expectfile)]
        if allow:
            args += ["--allow", allow]
        args += options
        err = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            status = listcheck.main(args)
        return status, err.getvalue()

    def test_the_right_list_passes(self):
        self.assertEqual(self.run_check(b"".join(l + b"\r\n" for l in self.good_lines())), (0, ""))

    def test_faults_are_reported(self):
        good = self.good_lines()
        top, one, two, three, f = good[1:]
        cases = {
            "a file missing": ([good[0], top, one, two, three], "not listed"),
            "a file twice": (good + [f], "listed 2 times"),
            "a file not in the tree": (good + [self.line(b"x/ghost.txt")], "not expected"),
            "an unexpected file in a folder the tree does not have":
                (good + [self.line(b"gone/f.txt")], "a folder not in the tree"),
            "a file from beside the tree":
                (good + [self.line(b"../outside/decoy.txt")], "outside the tree"),
            "a root that only begins like the root":
                (good + [self.line(b"decoy.txt").replace(b"/root/", b"/rootx/")], "not below the root"),
            "the files of a folder split": ([good[0], one, three, two, top, f], "not one run"),
            "a wrong date": (good[:-1] + [self.line(b"e,/,f", b"2024/01/02")], "not a date"),
            "a look-alike instead of '?'":
                (good + [self.line(b"x/\xff.txt")], "not expected"),
        }
        for what, (lines, message) in cases.items():
            with self.subTest(what):
                status, err = self.run_check(b"".join(l + b"\r\n" for l in lines))
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)

    def test_bytes_around_the_lines(self):
        body = b"".join(l + b"\r\n" for l in self.good_lines())
        cases = {
            "a byte-order mark": (b"\xef\xbb\xbf" + body, "byte-order mark"),
            "no CR LF at the end": (body[:-2], "does not end with CR LF"),
            "LF alone": (body.replace(b"\r\n", b"\n", 2), "CR or LF that does not end it"),
            "a CR inside a line": (body.replace(b"three", b"th\rree"), "CR or LF that does not end it"),
            "another header": ("ファイル\r\n".encode() + body.split(b"\r\n", 1)[1], "not the header"),
            "a header in another character set": (
                "ファイル一覧".encode("cp932") + b"\r\n" + body.split(b"\r\n", 1)[1], "not the header"),
        }
        for what, (data, message) in cases.items():
            with self.subTest(what):
                status, err = self.run_check(data)
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)

    def test_expected_dates_and_allowed_files(self):
        body = b"".join(l + b"\r\n" for l in self.good_lines())
        dated = [("2024-01-02 03:04:06" if p == b"top.txt" else "", p) for p in self.files]
        self.assertEqual(self.run_check(body, expect=dated)[0], 0)
        dated[0] = ("2024-01-02 03:04:08", b"top.txt")
        status, err = self.run_check(body, expect=dated)
        self.assertEqual(status, 1)
        self.assertIn("expected 01/02/2024 03:04:08", err)
        # Files that come and go may be listed besides, in any folder.
        extra = body + self.line(b"gone/t1.tmp") + b"\r\n"
        self.assertEqual(self.run_check(extra, allow=r"gone/t[0-9]+\.tmp")[0], 0)
        self.assertEqual(self.run_check(extra, allow=r"x/t[0-9]+\.tmp")[0], 1)

    def test_literal_dates_and_locale_dates(self):
        # Dates in a locale's own format, and an empty date field: only
        # literal expectations judge them.
        lines = self.good_lines()
        lines[1] = self.line(b"top.txt", "05. jan. 2024 kl. 04.04 +0100".encode())
        lines[2] = self.line(b"a,b/one,1.txt", b"")
        body = b"".join(l + b"\r\n" for l in lines)
        expect = [("", p) for p in self.files]
        expect[0] = ("=05. jan. 2024 kl. 04.04 +0100", b"top.txt")
        expect[1] = ("=", b"a,b/one,1.txt")
        cases = [
            ("literal texts met, the rest in the build's format", expect, (), 0, ""),
            ("a literal text not met", [("=05. jan. 2024 kl. 05.04 +0100", b"top.txt")] + expect[1:],
             (), 1, "expected 05. jan. 2024 kl. 05.04 +0100"),
            ("an empty field where a date is due", [("", b"a,b/one,1.txt") if p == b"a,b/one,1.txt"
                                                  else (w, p) for w, p in expect], (), 1, "not a date"),
            ("any format with --locale-dates", [("", p) for p in self.files], ["--locale-dates"], 0, ""),
            ("literal texts still judged with --locale-dates",
             [("=", b"top.txt")] + expect[1:], ["--locale-dates"], 1, "expected"),
        ]
        for what, records, options, status, message in cases:
            with self.subTest(what):
                got, err = self.run_check(body, expect=records, options=options)
                self.assertEqual(got, status, err)
                self.assertIn(message, err)

    def test_wine_lists_split_by_known_folders(self):
        # A folder whose code page 932 text ends in the byte of the separator
        # (表), a name with commas after it, and the yen sign that a look-alike
        # would turn into a separator.
        for folder in ("表", "¥"):
            os.makedirs(self.root + b"/" + folder.encode())
        expect = [("2024-01-02 00:00:00", "表/a,表.txt".encode()), ("", "¥/y.txt".encode())]
        header = listcheck.HEADER["wine"] + b"\r\n"
        right = [self.line(b"\x95\x5c/a,\x95\x5c.txt", b"2024/1/2", "wine"),
                 self.line(b"?/y.txt", b"2024/1/2 3:04:06", "wine")]
        self.assertEqual(self.run_check(header + b"".join(l + b"\r\n" for l in right),
                                        "wine", expect)[0], 0)
        # A literal date text is compared in code page 932.
        named = [right[0], self.line(b"?/y.txt", "2024/01/02 (火) 3:04:06".encode("cp932"), "wine")]
        literal = [expect[0], ("=2024/01/02 (火) 3:04:06", expect[1][1])]
        self.assertEqual(self.run_check(header + b"".join(l + b"\r\n" for l in named), "wine", literal,
                                        options=["--locale-dates"])[0], 0)
        best_fit = [right[0], self.line(b"\\/y.txt", b"2024/1/2 3:04:06", "wine")]
        status, err = self.run_check(header + b"".join(l + b"\r\n" for l in best_fit), "wine", expect)
        self.assertEqual(status, 1)
        self.assertIn("not listed", err)

    def test_folders_shown_alike_cannot_be_checked(self):
        os.makedirs(self.root + b"/n\rx")
        os.makedirs(self.root + b"/n\nx")
        status, err = self.run_check(b"")
        self.assertEqual(status, 2)
        self.assertIn("shown alike", err)


if __name__ == "__main__":
    unittest.main()
