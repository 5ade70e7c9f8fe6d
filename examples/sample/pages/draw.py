#!/usr/bin/env python3
"""Draws the sample product's five page pictures: 24-bit, bottom-up Windows
bitmaps with their image size filled in, as the setup pages draw them, each
the size of its screen's picture area (495 x 311 for the welcome dialog,
480 x 285 for the wizard pages, at 96 DPI: the sizes `setupkit build` checks).

The left and middle of each picture stay light, since the page texts are
drawn there in black; colour and shapes sit in the top band and at the right
edge. Deterministic: the same script always writes the same bytes.

    python3 draw.py            # writes welcome.bmp, order_board.bmp, ... here
"""
import math
import os
import struct

# The picture being drawn; main() sets them for each screen.
W, H = 480, 285
SIZES = {"welcome": (495, 311)}
BAND = 58  # height of the coloured top band


class Canvas:
    def __init__(self):
        self.px = [[0.0, 0.0, 0.0] for _ in range(W * H)]

    def blend(self, x, y, rgb, a):
        if 0 <= x < W and 0 <= y < H and a > 0:
            p = self.px[y * W + x]
            a = min(a, 1.0)
            for c in range(3):
                p[c] = p[c] * (1 - a) + rgb[c] * a

    def gradient(self, top, bottom):
        for y in range(H):
            t = y / (H - 1)
            row = [top[c] * (1 - t) + bottom[c] * t for c in range(3)]
            for x in range(W):
                # a faint light from the upper left
                glow = max(0.0, 1.0 - math.hypot(x - 60, y - 90) / 420) * 10
                self.px[y * W + x] = [min(255.0, row[c] + glow) for c in range(3)]

    def band(self, left, right, height=BAND):
        for y in range(height):
            for x in range(W):
                t = x / (W - 1)
                rgb = [left[c] * (1 - t) + right[c] * t for c in range(3)]
                self.blend(x, y, rgb, 1.0)
        for x in range(W):  # a thin light line under the band
            self.blend(x, height, (255, 255, 255), 0.8)
            self.blend(x, height + 1, right, 0.35)

    def rect(self, x0, y0, x1, y1, rgb, a):
        for y in range(max(0, int(y0)), min(H, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(W, int(math.ceil(x1)))):
                self.blend(x, y, rgb, a)

    def circle(self, cx, cy, r, rgb, a):
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                self.blend(x, y, rgb, a * max(0.0, min(1.0, r - d + 0.5)))

    def ring(self, cx, cy, r, width, rgb, a):
        for y in range(int(cy - r - width), int(cy + r + width + 1)):
            for x in range(int(cx - r - width), int(cx + r + width + 1)):
                d = abs(math.hypot(x + 0.5 - cx, y + 0.5 - cy) - r)
                self.blend(x, y, rgb, a * max(0.0, min(1.0, width / 2 - d + 0.5)))

    def line(self, pts, width, rgb, a):
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            minx, maxx = int(min(x0, x1) - width), int(max(x0, x1) + width + 1)
            miny, maxy = int(min(y0, y1) - width), int(max(y0, y1) + width + 1)
            dx, dy = x1 - x0, y1 - y0
            ll = dx * dx + dy * dy or 1.0
            for y in range(miny, maxy):
                for x in range(minx, maxx):
                    px, py = x + 0.5, y + 0.5
                    t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / ll))
                    d = math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))
                    cover = max(0.0, min(1.0, width / 2 - d + 0.5))
                    if cover > 0:
                        # keep the strongest cover where two segments meet
                        p = self.px[y * W + x] if 0 <= x < W and 0 <= y < H else None
                        if p is not None:
                            self.blend(x, y, rgb, a * cover)

    def wave(self, base, amp, period, phase, rgb, a):
        for x in range(W):
            top = base + amp * math.sin(2 * math.pi * x / period + phase)
            for y in range(int(top), H):
                edge = min(1.0, y + 1 - top)
                self.blend(x, y, rgb, a * edge)

    def save(self, path):
        stride = (W * 3 + 3) // 4 * 4
        rows = bytearray()
        for y in range(H - 1, -1, -1):  # bottom-up
            row = bytearray()
            for x in range(W):
                r, g, b = (int(round(max(0.0, min(255.0, v)))) for v in self.px[y * W + x])
                row += bytes((b, g, r))
            row += b"\0" * (stride - len(row))
            rows += row
        header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
        with open(path, "wb") as f:
            f.write(header + info + rows)


RED = (214, 48, 49)
GREEN = (0, 148, 97)


def tint(rgb, amount):
    """rgb mixed into white: light enough for black text on top."""
    return tuple(255 - (255 - v) * amount for v in rgb)


def background(c, accent_dark, accent_light):
    c.gradient((250, 252, 255), (234, 241, 249))
    c.band(tint(accent_light, 0.22), tint(accent_light, 0.55))
    c.wave(H - 26, 6, 260, 0.6, accent_light, 0.18)
    c.wave(H - 16, 5, 180, 2.0, accent_dark, 0.14)


def candles(c, x0, seed, alpha):
    # a column of small candlesticks at the right edge: red rises, green falls
    price = 200.0
    for i in range(9):
        x = x0 + i * 11
        step = math.sin(seed + i * 1.7) * 14 + 4
        opening, closing = price, price - step
        hi, lo = min(opening, closing) - 6, max(opening, closing) + 5
        colour = RED if closing < opening else GREEN
        c.rect(x + 3.5, hi, x + 4.5, lo, colour, alpha)
        c.rect(x, min(opening, closing), x + 8, max(opening, closing) + 1, colour, alpha)
        price = closing


def price_line(c, seed, colour):
    pts = []
    for i in range(13):
        x = 300 + i * 15
        y = 44 - i * 2.1 - 7 * math.sin(seed + i * 0.9)
        pts.append((x, y))
    c.line(pts, 2.2, colour, 0.85)
    for x, y in pts[::3]:
        c.circle(x, y, 3.2, colour, 0.9)


def welcome(c):
    background(c, (20, 74, 140), (64, 140, 214))
    price_line(c, 0.3, (20, 74, 140))
    for i, r in enumerate((70, 52, 34)):
        c.ring(432, 190, r, 2.0, (64, 140, 214), 0.10 + 0.05 * i)
    candles(c, 390, 1.0, 0.35)
    c.circle(36, 29, 14, (20, 74, 140), 0.9)
    c.line([(27, 33), (33, 26), (38, 30), (46, 21)], 2.4, (255, 255, 255), 1.0)


def order_board(c):
    background(c, (122, 24, 30), (214, 72, 66))
    price_line(c, 1.1, (122, 24, 30))
    # an order board: rows of bid and ask cells at the right
    for row in range(10):
        y = 92 + row * 17
        colour = RED if row < 5 else GREEN
        depth = 30 + 40 * abs(math.sin(row * 1.3))
        c.rect(W - 24 - depth, y, W - 24, y + 12, colour, 0.16)
        c.rect(W - 100, y + 12, W - 24, y + 13, (120, 130, 140), 0.25)
    c.rect(26, 18, 46, 40, (122, 24, 30), 0.9)
    for k in range(3):
        c.rect(29, 22 + k * 6, 43, 24 + k * 6, (255, 255, 255), 0.95)


def font(c):
    background(c, (16, 96, 88), (52, 170, 150))
    price_line(c, 2.0, (16, 96, 88))
    # letters of growing size stand for the font sizes: bars and rings
    for i, s in enumerate((10, 14, 19, 25)):
        x = 372 + i * 28
        c.ring(x, 246 - s, s * 0.55, 2.6, (16, 96, 88), 0.28)
        c.rect(x + s * 0.45, 246 - s * 1.6, x + s * 0.45 + 2.6, 246, (16, 96, 88), 0.28)
    c.rect(360, 252, 480, 254, (16, 96, 88), 0.3)
    c.ring(36, 29, 10, 3.0, (16, 96, 88), 0.9)
    c.rect(44, 20, 47, 40, (16, 96, 88), 0.9)


def directory(c):
    background(c, (150, 98, 18), (228, 162, 52))
    price_line(c, 2.7, (150, 98, 18))
    # a folder at the right
    folder = (228, 162, 52)
    c.rect(392, 150, 428, 162, folder, 0.45)
    c.rect(392, 160, 474, 222, folder, 0.35)
    c.rect(392, 172, 474, 222, (255, 214, 120), 0.35)
    c.rect(26, 20, 38, 25, (150, 98, 18), 0.9)
    c.rect(26, 24, 48, 40, (150, 98, 18), 0.9)


def progress(c):
    background(c, (66, 46, 140), (124, 98, 214))
    price_line(c, 3.4, (66, 46, 140))
    # progress stripes at the right
    for i in range(7):
        c.rect(376 + i * 14, 250 - i * 16, 386 + i * 14, 250, (124, 98, 214), 0.18 + i * 0.03)
    c.ring(36, 29, 12, 3.0, (66, 46, 140), 0.9)
    c.line([(36, 29), (36, 20)], 2.6, (66, 46, 140), 0.9)
    c.line([(36, 29), (43, 33)], 2.6, (66, 46, 140), 0.9)


def main():
    global W, H
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in (("welcome", welcome), ("order_board", order_board), ("font", font),
                       ("directory", directory), ("progress", progress)):
        W, H = SIZES.get(name, (480, 285))
        c = Canvas()
        draw(c)
        c.save(os.path.join(here, name + ".bmp"))


if __name__ == "__main__":
    main()
