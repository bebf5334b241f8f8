#!/usr/bin/env python3
"""Checks a shipped Windows program against its debug file and the build.

    debug_check.py OBJDUMP PROGRAM DEBUG_FILE BUILD_PROGRAM SOURCE_ROOT

PROGRAM (from the ZIP) must carry no debug section and no symbols; its
.gnu_debuglink section must name DEBUG_FILE's file name with DEBUG_FILE's
CRC-32, as a debugger checks it. DEBUG_FILE must hold the debug sections,
with the line tables of the program's own code (app/Unit1.cpp) but not the
folder of the sources (SOURCE_ROOT) or of the build, which differ from one
clone or build to the next; it must describe the loaded sections PROGRAM has (the same names,
addresses and sizes) and must come from the same build: every loaded
section of PROGRAM holds the bytes of BUILD_PROGRAM's (the program as
linked). Prints what differs; exits 1 then.
"""
import os
import re
import subprocess
import sys
import tempfile
import zlib

SECTION = re.compile(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s")


def sections(objdump, path):
    """{name: (size, vma)} of the file's section headers, in order."""
    out = subprocess.run([objdump, "-h", path], check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        m = SECTION.match(line)
        if m:
            found[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    return found


def section_bytes(objcopy, path, name, folder):
    out = os.path.join(folder, "section-%d" % len(os.listdir(folder)))
    subprocess.run([objcopy, "--dump-section", "%s=%s" % (name, out), path, os.path.join(folder, "scratch")],
                   check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def main():
    objdump, program, debug_file, build_program, source_root = sys.argv[1:6]
    objcopy = objdump[: -len("objdump")] + "objcopy"
    problems = []
    shipped = sections(objdump, program)
    debug = sections(objdump, debug_file)
    built = sections(objdump, build_program)

    if any(name.startswith(".debug") for name in shipped):
        problems.append("the program carries debug sections: %s"
                        % " ".join(n for n in shipped if n.startswith(".debug")))
    symbols = subprocess.run([objdump, "-t", program], capture_output=True, text=True).stdout
    if re.search(r"^\[\s*\d+\]", symbols, re.M):
        problems.append("the program carries symbols")
    if ".debug_info" not in debug or ".debug_line" not in debug:
        problems.append("the debug file lacks .debug_info or .debug_line")

    with open(debug_file, "rb") as f:
        debug_data = f.read()
    lines = subprocess.run([objdump, "--dwarf=rawline", debug_file], capture_output=True, text=True,
                           errors="replace").stdout
    if "Unit1.cpp" not in lines:
        problems.append("the debug file has no line table of the program's own code")
    if os.path.realpath(source_root).encode() in debug_data:
        problems.append("the debug file holds the folder of the sources, %s" % source_root)
    build_folder = os.path.basename(os.path.dirname(os.path.dirname(os.path.realpath(build_program))))
    if re.search(r"\s%s(/|$)" % re.escape(build_folder), lines, re.M):
        problems.append("the debug file's line tables name the build folder %s" % build_folder)

    loaded = {n: v for n, v in shipped.items() if n != ".gnu_debuglink"}
    described = {n: v for n, v in debug.items() if not n.startswith(".debug")}
    if loaded != described:
        problems.append("the debug file describes other sections: %s, the program has %s" % (described, loaded))

    with tempfile.TemporaryDirectory() as folder:
        if ".gnu_debuglink" not in shipped:
            problems.append("the program has no .gnu_debuglink section")
        else:
            link = section_bytes(objcopy, program, ".gnu_debuglink", folder)
            end = link.find(b"\0")
            name = link[:end].decode("utf-8", "replace")
            crc_at = (end + 4) // 4 * 4
            crc = int.from_bytes(link[crc_at:crc_at + 4], "little")
            actual = zlib.crc32(debug_data)
            if name != os.path.basename(debug_file):
                problems.append("the link names %r, not %r" % (name, os.path.basename(debug_file)))
            if crc != actual:
                problems.append("the link's CRC-32 is %08x, the debug file's %08x" % (crc, actual))
        for name in loaded:
            if name == ".bss" or name not in built:
                continue
            if section_bytes(objcopy, program, name, folder) != section_bytes(objcopy, build_program, name, folder):
                problems.append("section %s differs from the build's program" % name)

    for problem in problems:
        print("  " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
