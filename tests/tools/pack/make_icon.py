#!/usr/bin/env python3
"""Writes an icon file (.ico) as icon editors do, for the tests: bitmap images
(32 bits with their mask, or 8 bits with a palette) and PNG images, each a
blue disc on a transparent ground, so that what is read back can be compared.

    make_icon.py OUT.ico SIZE[:png|:8] ...    e.g. 16 32 48 256:png
"""
import struct
import sys
import zlib


def disc(size, x, y):
    r = size / 2
    return (x + 0.5 - r) ** 2 + (y + 0.5 - r) ** 2 <= (r - 0.5) ** 2


def colour(size, x, y):
    return (40 + (x * 200) // size, 90 + (y * 150) // size, 220)  # red, green, blue


def bitmap32(size):
    rows = bytearray()
    mask = bytearray()
    stride = (size + 31) // 32 * 4
    for y in range(size - 1, -1, -1):  # bottom-up
        bits = bytearray(stride)
        for x in range(size):
            if disc(size, x, y):
                r, g, b = colour(size, x, y)
                rows += bytes((b, g, r, 255))
            else:
                rows += bytes(4)
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(rows) + len(mask), 0, 0, 0, 0)
    return header + rows + mask, 32, 0


def bitmap8(size):
    palette = bytes((0, 0, 0, 0)) + bytes((220, 120, 40, 0)) + bytes(4 * 254)
    stride = (size + 3) // 4 * 4
    mstride = (size + 31) // 32 * 4
    rows = bytearray()
    mask = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(stride)
        bits = bytearray(mstride)
        for x in range(size):
            if disc(size, x, y):
                row[x] = 1
            else:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows += row
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 8, 0, len(rows) + len(mask), 0, 0, 256, 0)
    return header + palette + rows + mask, 8, 0


def png(size):
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # no filter
        for x in range(size):
            raw += bytes((40, 90, 220, 255)) if disc(size, x, y) else bytes(4)  # flat: PNG keeps it small

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    return data, 32, 0


def icon(wanted):
    images = []
    for image in wanted:
        size, _, kind = image.partition(":")
        size = int(size)
        images.append((size,) + {"png": png, "8": bitmap8, "": bitmap32}[kind](size))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data, bits, colours in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, colours, 0, 1, bits, len(data), offset + len(body))
        body += data
    return out + body


if __name__ == "__main__":
    open(sys.argv[1], "wb").write(icon(sys.argv[2:]))
