#!/usr/bin/env python3
"""Draws the program's icon: a 16 x 16 image with a 256-colour palette.

A disc seen from above, shaded from light at the top left to dark at the
bottom right, with a hub and a hole, and a green arrow pointing down into it:
the program carries a disc's content into the installation. Writes a .ico
with one image (BITMAPINFOHEADER, palette, XOR bitmap, AND mask).

Usage: make_icon.py OUTPUT.ico
"""

import math
import struct
import sys

SIZE = 16
PALETTE_SIZE = 256

# Palette: index 0 is the transparent colour (masked out), then a ramp of disc
# shades, then the fixed colours.
TRANSPARENT = 0
RAMP_FIRST = 1
RAMP_LENGTH = 64
RIM = RAMP_FIRST + RAMP_LENGTH
HUB = RIM + 1
ARROW = HUB + 1
ARROW_EDGE = ARROW + 1


def palette():
    colours = [(0, 0, 0)] * PALETTE_SIZE
    for i in range(RAMP_LENGTH):
        t = i / (RAMP_LENGTH - 1)
        # From a pale silver-blue to a deep blue.
        colours[RAMP_FIRST + i] = (
            round(214 - 170 * t),
            round(226 - 150 * t),
            round(240 - 90 * t),
        )
    colours[RIM] = (24, 40, 96)
    colours[HUB] = (236, 236, 228)
    colours[ARROW] = (40, 176, 64)
    colours[ARROW_EDGE] = (12, 84, 24)
    return colours


def in_arrow(x, y):
    """A downward arrow at the right: a shaft over a triangular head."""
    if 11 <= x <= 13 and 0 <= y <= 8:
        return True
    return 9 <= y <= 12 and abs(x - 12) <= 12 - y


def draw():
    """Returns rows of palette indices, top row first."""
    centre = (SIZE - 1) / 2
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            d = math.hypot(x - centre, y - centre)
            if in_arrow(x, y):
                edge = any(not in_arrow(x + dx, y + dy)
                           for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                row.append(ARROW_EDGE if edge else ARROW)
            elif d > 7.6:
                row.append(TRANSPARENT)
            elif d > 6.7:
                row.append(RIM)
            elif d < 1.3:
                row.append(TRANSPARENT)
            elif d < 2.8:
                row.append(HUB)
            else:
                # Light falls from the top left.
                t = ((x + y) / (2 * (SIZE - 1)) + (d - 2.8) / 12) / 1.3
                t = min(max(t, 0.0), 1.0)
                row.append(RAMP_FIRST + round(t * (RAMP_LENGTH - 1)))
        rows.append(row)
    return rows


def encode(rows):
    colours = palette()
    xor = b"".join(bytes(row) for row in reversed(rows))  # bottom-up, 16 bytes a row
    mask = b""
    for row in reversed(rows):
        bits = 0
        for x, index in enumerate(row):
            if index == TRANSPARENT:
                bits |= 1 << (15 - x)
        mask += struct.pack(">H", bits) + b"\0\0"  # rows padded to 32 bits
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 8, 0,
                         len(xor) + len(mask), 0, 0, PALETTE_SIZE, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    image = header + table + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(encode(draw()))


if __name__ == "__main__":
    main()
