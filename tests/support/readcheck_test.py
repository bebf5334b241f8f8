#!/usr/bin/env python3
"""Tests of readcheck.py: readings it must pass and readings it must turn down."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readcheck  # noqa: E402


class Readings(unittest.TestCase):
    def test_edits_to_find(self):
        cases = [
            ("fennory", "xx fennory yy", 0),
            ("fennory", "fenncry", 1),      # a letter taken for another
            ("fennory", "fenory", 1),       # a letter lost
            ("fennory", "feennory", 1),     # a letter read twice
            ("abc", "", 3),
            ("", "anything", 0),
        ]
        for needle, haystack, edits in cases:
            with self.subTest(needle=needle, haystack=haystack):
                self.assertEqual(readcheck.edits_to_find(needle, haystack), edits)

    def test_what_is_read(self):
        reading = 'Fennory  X\nCannot create fi1e "FileList.csv".\nアクセスが拒否されました。\n'
        cases = [
            ("the caption", ["Fennory"], []),
            ("spaces, quotes and stops do not count, one letter in six may differ",
             ['Cannot create file "FileList.csv".'], []),
            ("Japanese letters", ["アクセスが拒否されました."], []),
            ("a text that is not there", ["Out of memory."], ["Out of memory."]),
            ("empty boxes for a missing font", ["ファイル"], ["ファイル"]),
        ]
        for what, texts, missing in cases:
            with self.subTest(what):
                self.assertEqual([text for text, _ in readcheck.missing(reading + "□□□□", texts)],
                                 missing)

    def test_too_many_differences(self):
        # Two letters in "Fennory" (seven) are more than one in six.
        self.assertEqual(readcheck.missing("Fennary X", ["Fennory"]), [])
        self.assertEqual(readcheck.missing("Fcnnary X", ["Fennory"]), [("Fennory", 2)])


if __name__ == "__main__":
    unittest.main()
