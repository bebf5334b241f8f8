#!/usr/bin/env python3
"""Draws Fennory.ico: a folder holding a list sheet, at 256x256 (PNG, as
Explorer's largest icons take it), 48x48, 32x32, 24x24 and 16x16 (bitmaps).

Run it from this folder to regenerate the icon; the build uses the committed
Fennory.ico and does not need Python.
"""
import struct
import zlib

# Shapes in painter's order, in coordinates from 0 to 1 (y downwards):
# (test(x, y) -> bool, (r, g, b)).
def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1

def front_panel(x, y):
    # The folder's front, leaning back at the top.
    if not 0.44 <= y < 0.90:
        return False
    lean = (0.90 - y) / 0.46 * 0.06
    return 0.04 + lean <= x < 0.96 - lean

def list_line(y0):
    return rect(0.30, y0, 0.70, y0 + 0.05)

OUTLINE = (120, 80, 10)
SHAPES = [
    (rect(0.04, 0.16, 0.42, 0.30), OUTLINE),            # tab outline
    (rect(0.06, 0.18, 0.40, 0.30), (214, 150, 30)),     # tab
    (rect(0.04, 0.26, 0.96, 0.92), OUTLINE),            # back outline
    (rect(0.06, 0.28, 0.94, 0.90), (214, 150, 30)),     # back
    (rect(0.20, 0.06, 0.80, 0.66), (90, 90, 90)),       # sheet edge
    (rect(0.22, 0.08, 0.78, 0.66), (255, 255, 255)),    # sheet
    (list_line(0.16), (30, 80, 200)),
    (list_line(0.26), (30, 80, 200)),
    (list_line(0.36), (30, 80, 200)),
    (lambda x, y: front_panel(x, y + 0.02) or front_panel(x, y), OUTLINE),
    (lambda x, y: front_panel(x, y - 0.02) and 0.06 <= x < 0.94 and y < 0.88,
     (250, 200, 60)),                                    # front
]

def render(size, sub=4):
    """Bottom-up BGRA rows, anti-aliased by sub x sub samples per pixel."""
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(sub):
                for sx in range(sub):
                    x = (px + (sx + 0.5) / sub) / size
                    y = (py + (sy + 0.5) / sub) / size
                    colour = None
                    for test, c in SHAPES:
                        if test(x, y):
                            colour = c
                    if colour:
                        r += colour[0]; g += colour[1]; b += colour[2]; a += 1
            if a:
                row.append((b // a, g // a, r // a, 255 * a // (sub * sub)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels[::-1]

def icon_image(size):
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes(p) for row in rows for p in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in rows:
        bits = bytearray(mask_stride)
        for i, p in enumerate(row):
            if p[3] == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bytes(bits)
    return header + xor + mask

def png_image(size):
    """The image as a PNG file: 8-bit RGBA rows, top-down."""
    rows = render(size)[::-1]
    raw = b"".join(b"\0" + b"".join(bytes((p[2], p[1], p[0], p[3])) for p in row) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

# The largest image is PNG-compressed; the others are bitmaps, which every
# Windows reads.
SIZES = [256, 48, 32, 24, 16]

def main():
    images = [png_image(s) if s == 256 else icon_image(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(SIZES, images):
        # 256 is written as 0 in the directory's byte.
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    out += b"".join(images)
    with open("Fennory.ico", "wb") as f:
        f.write(out)

if __name__ == "__main__":
    main()
