#!/usr/bin/env python3
"""Judges whether the text read back from a picture of a window shows every
wanted text.

    readcheck.py READ_FILE TEXT...

READ_FILE holds what tesseract read (UTF-8). Both sides are compared plain:
lower-cased, with only their letters and digits (of any script), whatever
spaces, quotes and stops the reading took the marks for. Screen letters a
dozen pixels high are now and then taken for a neighbour (e for a, I for l),
so one letter in six may differ: a TEXT passes when that few single-character
edits turn it into some stretch of the reading. A text in a missing font reads
as nothing, as empty boxes or as other letters altogether.

Exit status: 0 when every TEXT is read, 1 when one is not (said on standard
error), 2 when READ_FILE cannot be read.
"""

import sys


def plain(text):
    return "".join(c for c in text.lower() if c.isalnum())


def edits_to_find(needle, haystack):
    """The fewest single-character edits that turn `needle` into some stretch
    of `haystack` (0 when it stands there as it is)."""
    above = [0] * (len(haystack) + 1)  # a stretch may begin anywhere
    for i, c in enumerate(needle, 1):
        row = [i]
        for j, h in enumerate(haystack, 1):
            row.append(min(above[j - 1] + (c != h), above[j] + 1, row[j - 1] + 1))
        above = row
    return min(above)  # ... and end anywhere


def allowed_edits(text):
    return max(1, len(plain(text)) // 6)


def missing(read_back, texts):
    """The texts not read, each with the number of letters that differ."""
    haystack = plain(read_back)
    result = []
    for text in texts:
        edits = edits_to_find(plain(text), haystack)
        if edits > allowed_edits(text):
            result.append((text, edits))
    return result


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(argv[0], encoding="utf-8", errors="replace") as f:
            read_back = f.read()
    except OSError as error:
        print("readcheck: %s" % error, file=sys.stderr)
        return 2
    not_read = missing(read_back, argv[1:])
    if not_read:
        print("does not read %s; the reading: %s"
              % (", ".join('"%s" (%d letters differ)' % pair for pair in not_read),
                 " ".join(read_back.split())), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.stderr.reconfigure(errors="backslashreplace")
    sys.exit(main(sys.argv[1:]))
