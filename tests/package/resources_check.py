#!/usr/bin/env python3
"""Checks the resources of a Windows program file that Windows and Explorer
read before the program runs (standard library only):

    resources_check.py WINDRES PROGRAM

WINDRES is the MinGW-w64 windres, which copies the program's resources out
as a .res file. The manifest (resource 1 of type 24) runs the program as
its invoker, names every Windows from Vista to 10 and 11, and asks for the
monitor's pixels per inch (per monitor, version 2, the system's as the
fallback); the icon MAINICON has 16, 24, 32, 48 and 256 pixels, the largest
PNG-compressed and the others bitmaps; the version record has a copyright
and a Japanese description. Exit status 0 when it passes, 1 when not, 2 when
the check cannot be made.
"""
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}


def read_id(data, at):
    """A type or name of a .res header: a number or a string; and the end."""
    if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def read_res(path):
    """{(type, name): data} of a .res file."""
    data, at, found = open(path, "rb").read(), 0, {}
    while at + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, at)
        kind, after = read_id(data, at + 8)
        name, _ = read_id(data, after)
        body = data[at + header:at + header + size]
        if size:
            found[(kind, name)] = body
        at = (at + header + size + 3) & ~3
    return found


def manifest_problems(text):
    problems = []
    root = ET.fromstring(text)
    levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append("the execution level is %s, not asInvoker" % levels)
    named = {e.get("Id").lower() for e in root.iter() if e.tag.endswith("}supportedOS")}
    for guid, windows in SUPPORTED_OS.items():
        if guid not in named:
            problems.append("Windows %s is not named as supported" % windows)
    awareness = [e.text.replace(" ", "").lower() for e in root.iter() if e.tag.endswith("}dpiAwareness")]
    if awareness != ["permonitorv2,system"]:
        problems.append("the DPI awareness is %s, not per monitor (version 2), then the system's" % awareness)
    if [e.text.strip().lower() for e in root.iter() if e.tag.endswith("}dpiAware")] != ["true"]:
        problems.append("no dpiAware for the systems before Windows 10")
    return problems


def icon_problems(resources):
    group = resources.get((RT_GROUP_ICON, "MAINICON"))
    if group is None:
        return ["no icon MAINICON"]
    problems, sizes = [], []
    count = struct.unpack_from("<H", group, 4)[0]
    for i in range(count):
        width, _, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        size = width or 256
        sizes.append(size)
        image = resources.get((RT_ICON, icon_id), b"")
        png = image.startswith(b"\x89PNG\r\n\x1a\n")
        if size == 256 and not png:
            problems.append("the 256-pixel image is not PNG-compressed")
        if size != 256 and (png or image[:4] != struct.pack("<I", 40)):
            problems.append("the %d-pixel image is not a bitmap" % size)
    if sorted(sizes) != [16, 24, 32, 48, 256]:
        problems.append("the icon has the sizes %s, not 16, 24, 32, 48 and 256" % sorted(sizes))
    return problems


def version_problems(record):
    text = record.decode("utf-16-le", errors="replace")
    problems = []
    for key in ("LegalCopyright", "FileDescription"):
        match = re.search(key + "\0+([^\0]+)", text)
        if not match:
            problems.append("the version record has no %s" % key)
        elif key == "LegalCopyright" and "Copyright" not in match.group(1):
            problems.append("the copyright reads %r" % match.group(1))
        elif key == "FileDescription" and not re.search("[\u3040-\u30ff\u4e00-\u9fff]", match.group(1)):
            problems.append("the description %r is not Japanese" % match.group(1))
    return problems


def main():
    windres, program = sys.argv[1:3]
    with tempfile.NamedTemporaryFile(suffix=".res") as res:
        try:
            subprocess.run([windres, "-i", program, "-O", "res", "-o", res.name], check=True)
        except (OSError, subprocess.CalledProcessError) as error:
            print("cannot read the resources of %s: %s" % (program, error))
            return 2
        resources = read_res(res.name)
    problems = []
    manifest = resources.get((RT_MANIFEST, 1))
    problems += manifest_problems(manifest) if manifest else ["no manifest (resource 1 of type 24)"]
    problems += icon_problems(resources)
    record = resources.get((RT_VERSION, 1))
    problems += version_problems(record) if record else ["no version record"]
    for problem in problems:
        print("  " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
