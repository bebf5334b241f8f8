#!/usr/bin/env python3
"""Writes a ZIP anew, in place, with its entries in the order of their names
and no owner (uid and gid) recorded, each entry's name, time, permissions,
other extra fields and data kept:

    sort_zip_entries.py ZIP

Standard library only; the data is compressed again with the same method,
which gives the same bytes for the same input. Exits non-zero, leaving the
file as it was, on a ZIP it cannot read or one that holds a name twice.
"""
import io
import os
import struct
import sys
import zipfile

OWNER_FIELD = 0x7875  # Info-ZIP Unix: version, uid size, uid, gid size, gid


def without_owner(extra):
    """The extra fields without the owner field."""
    kept = b""
    while len(extra) >= 4:
        tag, size = struct.unpack_from("<HH", extra)
        if tag != OWNER_FIELD:
            kept += extra[:4 + size]
        extra = extra[4 + size:]
    return kept


def sorted_zip(data):
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w") as target:
        infos = source.infolist()
        if len({info.filename for info in infos}) != len(infos):
            raise ValueError("a name twice")
        for info in sorted(infos, key=lambda info: info.filename):
            body = source.read(info)
            info.extra = without_owner(info.extra)
            target.writestr(info, body)
    return out.getvalue()


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    path = argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        result = sorted_zip(data)
    except (ValueError, struct.error, zipfile.BadZipFile) as error:
        sys.exit("%s: %s" % (path, error))
    temporary = path + ".sorting"
    with open(temporary, "wb") as f:
        f.write(result)
    os.replace(temporary, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
