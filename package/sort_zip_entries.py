#!/usr/bin/env python3
"""Puts the entries of a ZIP in the order of their names, in place, and
clears the owner (uid and gid) that the packer recorded from its user:

    sort_zip_entries.py ZIP

Each entry (local header, data, data descriptor) moves as it is, bytes
unchanged but for the owner; the central directory is written anew in the
same order. Standard library only. Exits non-zero, leaving the file as it
was, on anything it does not expect (a multi-disk or ZIP64 archive, bytes
outside the entries, a name twice).
"""
import os
import struct
import sys

END = struct.Struct("<IHHHHIIH")  # end of central directory record
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")  # central directory header
LOCAL = struct.Struct("<IHHHHHIIIHH")  # local file header
OWNER_FIELD = 0x7875  # Info-ZIP Unix: version, uid size, uid, gid size, gid


def clear_owner(header, start, length):
    """Zeroes the uid and gid of the owner field among the extra fields of
    header[start:start + length]."""
    pos, end = start, start + length
    while pos + 4 <= end:
        tag, size = struct.unpack_from("<HH", header, pos)
        body = pos + 4
        if tag == OWNER_FIELD and size >= 3:
            uid_size = header[body + 1]
            header[body + 2:body + 2 + uid_size] = bytes(uid_size)
            gid_at = body + 2 + uid_size
            gid_size = header[gid_at]
            header[gid_at + 1:gid_at + 1 + gid_size] = bytes(gid_size)
        pos = body + size


def sorted_zip(data):
    end_at = data.rfind(b"PK\x05\x06")
    if end_at < 0:
        raise ValueError("no end of central directory")
    _, disk, cd_disk, disk_entries, entries, cd_size, cd_offset, comment_size = END.unpack_from(data, end_at)
    if (disk, cd_disk) != (0, 0) or disk_entries != entries or cd_offset + cd_size != end_at \
            or end_at + END.size + comment_size != len(data) or entries == 0xFFFF or cd_offset == 0xFFFFFFFF:
        raise ValueError("an archive of a layout this script does not handle")

    records = []  # (local header offset, name, central header)
    pos = cd_offset
    for _ in range(entries):
        fields = CENTRAL.unpack_from(data, pos)
        if fields[0] != 0x02014B50:
            raise ValueError("a broken central directory")
        name_size, extra_size, comment = fields[10], fields[11], fields[12]
        size = CENTRAL.size + name_size + extra_size + comment
        header = bytearray(data[pos:pos + size])
        records.append((fields[16], bytes(header[CENTRAL.size:CENTRAL.size + name_size]), header))
        pos += size
    names = [name for _, name, _ in records]
    if pos != end_at or len(set(names)) != len(names):
        raise ValueError("a broken central directory")

    # Each entry runs from its local header to the next one's, the last to
    # the central directory.
    in_file_order = sorted(records)
    starts = [offset for offset, _, _ in in_file_order]
    if starts and starts[0] != 0:
        raise ValueError("bytes before the first entry")
    spans = {}
    for i, (offset, name, _) in enumerate(in_file_order):
        end = starts[i + 1] if i + 1 < len(starts) else cd_offset
        entry = bytearray(data[offset:end])
        fields = LOCAL.unpack_from(entry)
        name_size, extra_size = fields[9], fields[10]
        if fields[0] != 0x04034B50 or bytes(entry[LOCAL.size:LOCAL.size + name_size]) != name:
            raise ValueError("an entry whose local header does not match the directory")
        clear_owner(entry, LOCAL.size + name_size, extra_size)
        spans[name] = entry

    out, central = bytearray(), bytearray()
    for _, name, header in sorted(records, key=lambda record: record[1]):
        struct.pack_into("<I", header, 42, len(out))
        clear_owner(header, CENTRAL.size + len(name), struct.unpack_from("<H", header, 30)[0])
        out += spans[name]
        central += header
    cd_start = len(out)
    out += central
    out += END.pack(0x06054B50, 0, 0, entries, entries, len(central), cd_start, comment_size)
    out += data[end_at + END.size:]
    return bytes(out)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    path = argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        result = sorted_zip(data)
    except (ValueError, struct.error) as error:
        sys.exit("%s: %s" % (path, error))
    temporary = path + ".sorting"
    with open(temporary, "wb") as f:
        f.write(result)
    os.replace(temporary, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
