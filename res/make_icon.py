#!/usr/bin/env python3
"""Draws icon 128 of the setup program: a 32 x 32, 24-bit icon of a blue
tile with a parcel and a green arrow pointing down into it. Writes setup.ico
next to this script; the build uses the checked-in result."""
import os
import struct

W = H = 32


def pixel(x, y):
    # Transparent outside a rounded tile.
    r = 5
    cx = min(max(x, r), W - 1 - r)
    cy = min(max(y, r), H - 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    # Tile: a vertical blue gradient with a darker rim.
    t = y / (H - 1)
    colour = (int(40 + 30 * (1 - t)), int(110 + 50 * (1 - t)), int(200 + 40 * (1 - t)))
    if (x - cx) ** 2 + (y - cy) ** 2 > (r - 1) ** 2 or x in (0, W - 1) or y in (0, H - 1):
        colour = (20, 60, 130)
    # Parcel: a light box in the lower half with a band across it.
    if 7 <= x <= 24 and 15 <= y <= 26:
        colour = (236, 214, 160)
        if x in (7, 24) or y in (15, 26):
            colour = (150, 110, 50)
        elif 15 <= x <= 16:
            colour = (200, 160, 90)
    # Arrow: a green shaft and head pointing down onto the parcel.
    if 13 <= x <= 18 and 3 <= y <= 10:
        colour = (40, 170, 60)
    if 11 <= y <= 17 and abs(x - 15.5) <= 17 - y + 0.5:
        colour = (40, 170, 60)
    return colour


def build():
    xor = bytearray()
    mask = bytearray()
    for y in range(H - 1, -1, -1):  # rows bottom-up
        bits = 0
        for x in range(W):
            c = pixel(x, y)
            if c is None:
                xor += bytes((0, 0, 0))
                bits |= 1 << (31 - x)
            else:
                xor += bytes((c[2], c[1], c[0]))  # blue, green, red
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, W, H * 2, 1, 24, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", W, H, 0, 0, 1, 24, len(image), 6 + 16)
    return directory + image


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "setup.ico")
    with open(out, "wb") as f:
        f.write(build())
