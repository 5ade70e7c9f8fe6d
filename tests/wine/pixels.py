#!/usr/bin/env python3
"""Reads pixels from screenshots of the setup program (PNG files taken with
ImageMagick's `import`) for the tests under Wine.

  pixels.py colour PNG X Y                  prints "R G B" of one pixel
  pixels.py differ A.png B.png X Y W H [N]  exit 0 when more than N pixels of
                                            the region differ (default 0; a
                                            blinking caret changes about 30)
  pixels.py dark PNG X Y W H                exit 0 when the region holds text
                                            (pixels darker than the picture)
  pixels.py screen PNG JSON                 checks one screen (see check_screen)

The `screen` check finds the page picture by its colour: the test pictures
are one colour per page with a red square at their top-left corner and are
larger than the area they are drawn into, so the part that shows is exactly
that area (a control of the welcome dialog, or a wizard page). From its size
the check derives the dialog-unit scale and then looks for the label and the
text lines where the dialog templates put them.
"""
import json
import subprocess
import sys


class Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        # The walk's own working shots are PPM already (no decoding: that
        # costs seconds in the emulated machine); kept ones are PNG.
        if not (data[:2] == b"P6" and b"\n255\n" in data[:32]):
            data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                                  stdout=subprocess.PIPE).stdout
        # P6 header: magic, width, height, maximum, then the pixel bytes.
        fields = []
        pos = 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])


def near(a, b, tolerance=8):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def is_dark(c):
    return sum(c) < 200


def bounding_box(img, colour, x0=0, y0=0, x1=None, y1=None):
    x1 = img.width if x1 is None else x1
    y1 = img.height if y1 is None else y1
    xs, ys = [], []
    for y in range(y0, y1):
        for x in range(x0, x1):
            if near(img.at(x, y), colour):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def dark_rows(img, x, y, w, h):
    """Rows (relative to y) of the region that hold dark pixels."""
    rows = []
    for j in range(h):
        if any(is_dark(img.at(x + i, y + j)) for i in range(w)):
            rows.append(j)
    return rows


def bands(rows):
    """Groups consecutive rows into (first, last) bands: one per text line."""
    out = []
    for r in rows:
        if out and r <= out[-1][1] + 2:
            out[-1][1] = r
        else:
            out.append([r, r])
    return out


def check_screen(img, spec):
    """spec: {"colour": [r,g,b], "area": [x,y,w,h] in dialog units (the
    control or page the picture fills), "text": [x,y,w,h] in the same dialog's
    units, "lines": n, "label": [x,y,w,h] or null, "window": [x,y,w,h] to
    search in (screen pixels)}. Returns a list of failures."""
    fail = []
    wx, wy, ww, wh = spec["window"]
    box = bounding_box(img, tuple(spec["colour"]), wx, wy, wx + ww, wy + wh)
    if not box:
        return ["the page picture is nowhere in the window"], {}
    bx0, by0, bx1, by1 = box
    ax, ay, aw, ah = spec["area"]
    # The red square sits at the picture's top-left corner: it shows that
    # the picture is drawn at the area's origin, whole and the right way up.
    red = (220, 40, 40)
    red_box = bounding_box(img, red, max(wx, bx0 - 30), max(wy, by0 - 30), min(wx + ww, bx0 + 40),
                           min(wy + wh, by0 + 40))
    if not red_box:
        return ["no red square at the picture's top-left corner"], {}
    left, top = red_box[0], red_box[1]
    if (left, top) != (bx0, by0):
        fail.append("the red square is at %d,%d, not at the picture's corner %d,%d" % (left, top, bx0, by0))
    if red_box[2] - left != 20 or red_box[3] - top != 20:
        fail.append("the red square is %dx%d, not 20x20 (picture cut or scaled)" %
                    (red_box[2] - left, red_box[3] - top))
    width, height = bx1 - left, by1 - top
    if spec.get("scale"):
        sx, sy = spec["scale"]
    else:
        sx, sy = width / aw, height / ah
    # The area starts where the template puts it, relative to the window.
    if spec.get("origin") is not None:
        ox, oy = spec["origin"]
        if abs(left - (wx + ox * sx)) > 2 or abs(top - (wy + oy * sy)) > 2:
            fail.append("picture at %d,%d; expected %.0f,%.0f" % (left, top, wx + ox * sx, wy + oy * sy))
    tx, ty, tw, th = spec["text"]
    rx, ry = round(left + (tx - ax) * sx), round(top + (ty - ay) * sy)
    rw, rh = round(tw * sx), round(th * sy)
    found = bands(dark_rows(img, rx, ry, rw, rh))
    if len(found) != spec["lines"]:
        fail.append("%d text lines in the text area, expected %d (bands %s)" % (len(found), spec["lines"], found))
    elif found:
        if found[0][0] > 6:
            fail.append("the first text line starts %d pixels below the text area's top" % found[0][0])
        tops = [b[0] for b in found]
        steps = {tops[i + 1] - tops[i] for i in range(len(tops) - 1)}
        if len(steps) > 1 and max(steps) - min(steps) > 1:
            fail.append("text lines are not evenly spaced: %s" % tops)
    if spec.get("label"):
        lx, ly, lw, lh = spec["label"]
        if not dark_rows(img, round(left + (lx - ax) * sx), round(top + (ly - ay) * sy), round(lw * sx),
                         round(lh * sy)):
            fail.append("the page label is not drawn")
    return fail, {"picture": [left, top, width, height], "scale": [sx, sy], "text": [rx, ry, rw, rh],
                  "lines": found}


def edit_scale(img, colour, window):
    """Dialog-unit scale of a wizard page, measured on the directory page:
    its edit box lies at 30,78 and is 177 x 12 dialog units."""
    wx, wy, ww, wh = window
    box = bounding_box(img, colour, wx, wy, wx + ww, wy + wh)
    if not box:
        return None
    left, top, right, bottom = box
    x = left + (right - left) * 100 // 320
    rows = [y for y in range(top, bottom) if not near(img.at(x, y), colour)]
    if not rows:
        return None
    first = rows[0]
    last = first
    for y in rows[1:]:
        if y - last > 8:
            break
        last = y
    mid = (first + last) // 2
    edge = next(x for x in range(left, right) if not near(img.at(x, mid), colour))
    sy = (last + 1 - first) / 12
    sx = (edge - left) / 30
    return sx, sy, first - top


def main(argv):
    cmd = argv[1]
    if cmd == "colour":
        img = Image(argv[2])
        print(*img.at(int(argv[3]), int(argv[4])))
        return 0
    if cmd == "differ":
        a, b = Image(argv[2]), Image(argv[3])
        x, y, w, h = map(int, argv[4:8])
        allowed = int(argv[8]) if len(argv) > 8 else 0
        if (a.width, a.height) != (b.width, b.height):
            return 0
        changed = 0
        for j in range(y, y + h):
            i0, i1 = (j * a.width + x) * 3, (j * a.width + x + w) * 3
            if a.pixels[i0:i1] != b.pixels[i0:i1]:
                changed += sum(1 for i in range(i0, i1, 3) if a.pixels[i:i + 3] != b.pixels[i:i + 3])
                if changed > allowed:
                    return 0
        return 1
    if cmd == "dark":
        img = Image(argv[2])
        x, y, w, h = map(int, argv[3:7])
        return 0 if dark_rows(img, x, y, w, h) else 1
    if cmd == "scale":
        img = Image(argv[2])
        found = edit_scale(img, tuple(json.loads(argv[3])), json.loads(argv[4]))
        if not found:
            print("FAIL: no edit box on the directory page", file=sys.stderr)
            return 1
        sx, sy, top = found
        if abs(top - 78 * sy) > 2:
            print("FAIL: the edit box is %d pixels below the page top, expected %.0f" % (top, 78 * sy),
                  file=sys.stderr)
            return 1
        print("[%.4f, %.4f]" % (sx, sy))
        return 0
    if cmd == "screen":
        img = Image(argv[2])
        spec = json.loads(argv[3])
        fail, seen = check_screen(img, spec)
        print(json.dumps(seen))
        for f in fail:
            print("FAIL:", f, file=sys.stderr)
        return 1 if fail else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
