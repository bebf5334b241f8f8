#!/usr/bin/env python3
"""A list of the Windows program as LibreOffice Calc reads it.

    calc_check.py SOFFICE LIST WORK

LIST is a "FileList.csv" written by the Windows program in code page 932.
Calc (SOFFICE, headless, with a profile of its own in WORK, in the Japanese
locale the caller sets) imports it with its CSV filter the way the guide
tells a user to, converts the sheet to a flat OpenDocument file, and this
script reads the cells back:

- with each of the two character sets the guide names, "Japanese
  (Windows-932)" (60) and "Japanese (Shift-JIS)" (64), and every column
  imported as text: the header "ファイル一覧" alone in the first row, then one
  row per line of the list, whose cells are the line's fields exactly (a
  comma in a name makes one more cell, as the guide says);
- with Windows-932 and the columns left at "Standard", what the guide says
  Calc changes: the same rows, "0123" becomes the number 123, a name
  beginning with "=" becomes a formula, and the date column holds dates of
  the very times written.

Exit status 0 when every check holds, 1 otherwise (each difference printed).
"""
import datetime
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
CHARSETS = {60: "Japanese (Windows-932)", 64: "Japanese (Shift-JIS)"}
# Filter options of the CSV import: separator (44, the comma), text
# delimiter (34, the double quote), character set, first line, and the
# type of each column (2: text).
AS_TEXT = "1/2/2/2/3/2/4/2"


def cell(element):
    """(value type, value, formula, text) of one table:table-cell."""
    text = "\n".join("".join(p.itertext()) for p in element.findall("{%s}p" % TEXT))
    value = element.get("{%s}value" % OFFICE) or element.get("{%s}date-value" % OFFICE)
    return (element.get("{%s}value-type" % OFFICE), value, element.get("{%s}formula" % TABLE), text)


def sheet_rows(path):
    """The first sheet's rows, each a list of cells without the empty ones at its end; no empty row at the end."""
    sheet = ET.parse(path).getroot().find(".//{%s}table" % TABLE)
    rows = []
    for row in sheet.iter("{%s}table-row" % TABLE):
        cells = []
        for element in row.findall("{%s}table-cell" % TABLE):
            repeated = int(element.get("{%s}number-columns-repeated" % TABLE, "1"))
            cells += [cell(element)] * min(repeated, 16)
        while cells and cells[-1] == (None, None, None, ""):
            cells.pop()
        rows += [cells] * min(int(row.get("{%s}number-rows-repeated" % TABLE, "1")), 16)
    while rows and not rows[-1]:
        rows.pop()
    return rows


def calc_import(soffice, csv, work, options, name):
    """The sheet Calc makes of csv with these filter options, as rows."""
    out = os.path.join(work, name)
    os.makedirs(out, exist_ok=True)
    profile = "file://" + os.path.join(os.path.abspath(work), "calc-profile")
    run = subprocess.run([soffice, "-env:UserInstallation=" + profile, "--headless", "--norestore",
                          "--infilter=CSV:44,34," + options, "--convert-to", "fods", "--outdir", out, csv],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=180)
    converted = os.path.join(out, os.path.splitext(os.path.basename(csv))[0] + ".fods")
    if not os.path.isfile(converted):
        sys.exit("Calc did not convert %s (status %d): %s %s" % (csv, run.returncode, run.stdout, run.stderr))
    return sheet_rows(converted)


def main():
    soffice, csv, work = sys.argv[1:4]
    data = open(csv, "rb").read()
    problems = []
    try:
        text = data.decode("cp932")
    except UnicodeDecodeError as error:
        problems.append("the list is not in code page 932 (%s)" % error)
        text = data.decode("cp932", errors="replace")
    lines = text.split("\r\n")
    if lines[-1] == "":
        lines.pop()
    fields = [line.split(",") for line in lines]
    if fields[:1] != [["ファイル一覧"]]:
        problems.append("the list's first line is %r, not the header" % lines[:1])

    for charset, label in CHARSETS.items():
        rows = calc_import(soffice, csv, work, "%d,1,%s" % (charset, AS_TEXT), "text-%d" % charset)
        read = [[c[3] for c in row] for row in rows]
        if len(rows) != len(fields):
            problems.append("%s, as text: %d rows for %d lines" % (label, len(rows), len(fields)))
        for number, (got, want) in enumerate(zip(read, fields), 1):
            if got != want:
                problems.append("%s, as text: row %d reads %r, the list's line %r" % (label, number, got, want))
        strings = [n for n, row in enumerate(rows, 1) if any(c[0] != "string" for c in row)]
        if strings:
            problems.append("%s, as text: rows %s hold cells that are not text" % (label, strings[:5]))

    rows = calc_import(soffice, csv, work, "60,1", "standard")
    if len(rows) != len(fields):
        problems.append("Standard: %d rows for %d lines" % (len(rows), len(fields)))
    elif [c[3] for c in rows[0]] != fields[0]:
        problems.append("Standard: the first row reads %r" % [c[3] for c in rows[0]])
    seen = set()
    for number, (row, want) in enumerate(zip(rows[1:], fields[1:]), 2):
        if len(row) != len(want):
            problems.append("Standard: row %d has %d cells for %d fields" % (number, len(row), len(want)))
            continue
        name, when = row[-2], row[-1]
        if want[-2] == "0123":
            seen.add("0123")
            if (name[0], name[1]) != ("float", "123"):
                problems.append("Standard: the name 0123 is %r, not the number 123" % (name,))
        if want[-2].startswith("="):
            seen.add("=")
            if not name[2]:
                problems.append("Standard: the name %r is %r, not a formula" % (want[-2], name))
        try:
            written = datetime.datetime.strptime(want[-1], "%Y/%m/%d %H:%M:%S").isoformat()
        except ValueError:
            problems.append("row %d: %r is not a date of the Japanese short format" % (number, want[-1]))
            continue
        if (when[0], when[1]) != ("date", written):
            problems.append("Standard: row %d's date is %r, not the date %s" % (number, when, written))
    for needed in {"0123", "="} - seen:
        problems.append("the list has no name %r to show what Calc makes of it" % needed)
    for problem in problems:
        print("  " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
