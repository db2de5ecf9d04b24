#!/usr/bin/env python3
"""Writes resources/updater.ico, the updater's own plain icon: a blue tile with a white
arrow pointing down into a tray (an update coming in), at 32x32 and 16x16.

Drawn here from a few shapes, so the bytes are ours and the same on every run:
    tools/make_default_icon.py [OUT.ico]
Small on purpose, as every player downloads the updater: four colours, PNG-compressed
(about 300 bytes; Windows reads PNG images in icons since Vista).
"""
import struct
import sys
import zlib

# The palette, as (B, G, R).
PALETTE = [
    (0x00, 0x00, 0x00),  # 0: transparent pixels (masked out)
    (0x8A, 0x45, 0x1A),  # 1: the tile's rim, dark blue
    (0xD5, 0x7B, 0x3A),  # 2: the tile, blue
    (0xFF, 0xFF, 0xFF),  # 3: the arrow and the tray, white
]


def colour_at(x, y):
    """The palette index at a point of the unit square (y downwards), None outside."""
    inset, radius = 0.04, 0.2
    lo, hi = inset, 1 - inset
    if not (lo <= x <= hi and lo <= y <= hi):
        return None
    # Rounded corners.
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    distance = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
    if distance > radius:
        return None
    if distance > radius - 0.07 or min(x - lo, hi - x, y - lo, hi - y) < 0.07:
        return 1
    # The arrow: a shaft, then a head narrowing to its point.
    if 0.41 <= x <= 0.59 and 0.16 <= y <= 0.50:
        return 3
    if 0.46 <= y <= 0.72 and abs(x - 0.5) <= 0.27 * (0.72 - y) / 0.26:
        return 3
    # The tray below it.
    if 0.76 <= y <= 0.84 and 0.22 <= x <= 0.78:
        return 3
    return 2


def pixels(size):
    """The palette index of each pixel, rows from the top, None where transparent."""
    samples = 4  # per pixel side, for the shape's edges
    rows = []
    for row in range(size):
        line = []
        for col in range(size):
            votes = {}
            for sy in range(samples):
                for sx in range(samples):
                    x = (col + (sx + 0.5) / samples) / size
                    y = (row + (sy + 0.5) / samples) / size
                    c = colour_at(x, y)
                    votes[c] = votes.get(c, 0) + 1
            # The most votes; a tie goes to the lowest index, transparency lowest of all.
            line.append(max(sorted(votes, key=lambda c: -1 if c is None else c), key=votes.get))
        rows.append(line)
    return rows


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(size):
    """A PNG of 2-bit palette indices, index 0 transparent (tRNS)."""
    raw = b""
    for line in pixels(size):
        indices = [0 if c is None else c for c in line]
        raw += b"\0" + bytes(
            (indices[i] << 6) | (indices[i + 1] << 4) | (indices[i + 2] << 2) | indices[i + 3]
            for i in range(0, size, 4))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 2, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes([r, g, b]) for b, g, r in PALETTE))
            + chunk(b"tRNS", b"\0")
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icon(sizes):
    """An .ico of PNG images, each entered as 32 bits a pixel (what Windows decodes it to)."""
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else "resources/updater.ico"
    with open(path, "wb") as f:
        f.write(icon([32, 16]))
