#!/usr/bin/env python3
"""Draws the window icon (32x32 RGBA: a crane on a purple rounded square) and
makes the five bundle icons from it.

    scripts/make_icons.py            rewrite app/window_icon.rgba and the bundle icons
"""
import pathlib
import struct
import zlib

SIZE = 32
ROOT = pathlib.Path(__file__).resolve().parent.parent
APP = ROOT / "app"
BUNDLE = APP / "panels" / "construction" / "desktop-icons"

# Top-left corner of the rounded square; the other corners mirror it.
CLEAR = {(0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (2, 0)}
HALF = {(0, 3), (0, 4), (0, 5), (1, 2), (1, 3), (1, 4),
        (3, 0), (4, 0), (5, 0), (2, 1), (3, 1), (4, 1)}

GROUND_TOP = (0x3a, 0x17, 0x5c)     # dark purple
GROUND_BOTTOM = (0xa3, 0x1f, 0x8e)  # magenta
LILAC = (0xdc, 0xc8, 0xf4)
ORANGE = (0xf5, 0x8f, 0x1e)
WEIGHT = (0x9c, 0x8a, 0xb8)


def corner_cell(x, y):
    """Folds any corner onto the top-left one."""
    return (min(y, SIZE - 1 - y), min(x, SIZE - 1 - x))


def line(x0, y0, x1, y1):
    n = max(abs(x1 - x0), abs(y1 - y0))
    return {(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n)) for i in range(n + 1)}


# Ties from the top of the upright to both ends of the jib.
STAYS = line(9, 3, 24, 7) | line(8, 3, 5, 6)


def crane(x, y):
    """Colour of the crane figure at (x, y), or None."""
    if 8 <= x <= 9 and 3 <= y <= 25:          # upright, its top above the jib
        return LILAC
    if 5 <= x <= 14 and 25 <= y <= 26:        # foot
        return LILAC
    if 4 <= x <= 26 and 7 <= y <= 8:          # jib
        return LILAC
    if (x, y) in STAYS:
        return LILAC
    if 10 <= x <= 12 and 9 <= y <= 11:        # cab under the jib
        return LILAC
    if x == 22 and 9 <= y <= 18:              # hanging line
        return LILAC
    dx, dy = x - 22, y - 21.5
    if dx * dx + dy * dy <= 7.5:              # round weight, orange on top
        return ORANGE if y <= 20 else WEIGHT
    return None


def pixel(x, y):
    cell = corner_cell(x, y)
    if cell in CLEAR:
        return (0, 0, 0, 0)
    t = (x + y) / (2 * (SIZE - 1))
    r, g, b = (round(a + (c - a) * t) for a, c in zip(GROUND_TOP, GROUND_BOTTOM))
    colour = crane(x, y) or (r, g, b)
    alpha = 128 if cell in HALF else 255
    return (*colour, alpha)


def draw():
    return bytes(c for y in range(SIZE) for x in range(SIZE) for c in pixel(x, y))


def scaled(rgba, size):
    k = size // SIZE
    out = bytearray()
    for y in range(size):
        row = rgba[(y // k) * SIZE * 4:(y // k + 1) * SIZE * 4]
        for x in range(size):
            out += row[(x // k) * 4:(x // k) * 4 + 4]
    return bytes(out)


def png(rgba, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An ICO file holding PNG images, as (size, png bytes) pairs."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def main():
    rgba = draw()
    (APP / "window_icon.rgba").write_bytes(rgba)
    BUNDLE.mkdir(parents=True, exist_ok=True)
    sizes = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256, "icon.png": 512}
    for name, size in sizes.items():
        (BUNDLE / name).write_bytes(png(scaled(rgba, size), size))
    (BUNDLE / "icon.ico").write_bytes(
        ico([(s, png(scaled(rgba, s), s)) for s in (32, 64, 128, 256)]))


if __name__ == "__main__":
    main()
