#!/usr/bin/env python3
"""Checks a Windows program file against the Windows it is made for
(standard library only):

    imports_check.py OBJDUMP PROGRAM LIST

OBJDUMP is the MinGW-w64 objdump of the program's architecture. LIST holds
a line "windows MAJOR.MINOR NAME", the oldest supported Windows, and the calls
that the programs may import, one "DLL!function" a line (the DLL's name in any
case), each known to be in that Windows. Fails when the program imports
anything else (by name or by number), when its subsystem or OS version
fields do not name that Windows, or when its header carries a link time (the
same sources must give the same bytes). Exit status 0 when it passes, 1 when
it does not, 2 when the check cannot be made.
"""
import re
import struct
import subprocess
import sys

IMPORT = re.compile(r"^\t[0-9a-f]+\t +(\d+) +(\S+)$")


def read_list(path):
    version, allowed = None, set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("windows "):
                version = line.split()[1]
            else:
                dll, _, function = line.partition("!")
                allowed.add((dll.lower(), function))
    if version is None or not allowed:
        raise ValueError("%s names no Windows version or no call" % path)
    return tuple(int(part) for part in version.split(".")), allowed


def imports_and_fields(objdump, program):
    """The (dll, function) pairs of the import tables and the header fields
    objdump shows."""
    text = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True).stdout
    fields, imports, dll, in_imports = {}, [], None, False
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[1].isdigit():
            fields[parts[0]] = int(parts[1])
        if line.startswith("The Import Tables"):
            in_imports = True
        elif line.startswith("The "):
            in_imports = False
        elif in_imports and line.strip().startswith("DLL Name:"):
            dll = line.split(":", 1)[1].strip().lower()
        elif in_imports and dll:
            match = IMPORT.match(line)
            if match:
                imports.append((dll, match.group(2)))
            elif re.match(r"^\t[0-9a-f]+\t", line):  # by number: no name to check
                imports.append((dll, "#" + line.split()[1]))
    return imports, fields


def link_time(program):
    with open(program, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("%s is no PE file" % program)
    return struct.unpack_from("<I", data, pe + 8)[0]


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    objdump, program, list_path = argv[1:]
    try:
        version, allowed = read_list(list_path)
        imports, fields = imports_and_fields(objdump, program)
        stamp = link_time(program)
    except (OSError, ValueError, subprocess.CalledProcessError) as error:
        print("imports_check: %s" % error, file=sys.stderr)
        return 2
    problems = []
    if not imports:
        problems.append("no imports found: is this objdump's output as expected?")
    for dll, function in sorted(set(imports) - allowed):
        problems.append("imports %s!%s, which %s does not list" % (dll, function, list_path))
    for field in ("SubsystemVersion", "OSystemVersion"):
        shown = (fields.get("Major" + field), fields.get("Minor" + field))
        if shown != version:
            problems.append("%s %s.%s, expected %d.%d" % (field, *shown, *version))
    if stamp != 0:
        problems.append("the header carries a link time (%d)" % stamp)
    for problem in problems:
        print("%s: %s" % (program, problem), file=sys.stderr)
    if not problems:
        print("%s: %d imports, all listed; Windows %d.%d" % (program, len(set(imports)), *version))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
