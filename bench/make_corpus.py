#!/usr/bin/env python3
"""Collects the encoder benchmark's inputs from files that the project's own
dependencies install (scripts/deps.sh), so that every machine with them gets
the same bytes:

    OUT/text.txt      1 MiB of English prose: licence and copyright texts
    OUT/code.bin      2 MiB of x86-64 machine code: the start of two Windows DLLs of Wine
    OUT/bitmap.bmp    ImageMagick's built-in logo, 640 x 480, 24 bits (900 KiB)
    OUT/product/      about 6.8 MB laid out like a typical product: programs and
                      libraries, help texts, pictures and data files in 78 folders

    python3 bench/make_corpus.py build/bench-corpus
"""
import glob
import os
import shutil
import subprocess
import sys

WINE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
MIB = 1 << 20


def need(path):
    if not os.path.exists(path):
        sys.exit(f"make_corpus: {path} is missing; run scripts/deps.sh first")
    return path


def read(path, limit=None):
    with open(path, "rb") as f:
        return f.read(limit) if limit else f.read()


def texts():
    files = sorted(glob.glob("/usr/share/common-licenses/*")) + sorted(glob.glob("/usr/share/doc/*/copyright"))
    return [f for f in files if os.path.isfile(f) and not os.path.islink(f)]


def bmp(name, out):
    subprocess.run(["convert", f"{name}:", "-type", "TrueColor", f"BMP3:{out}"], check=True)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "build/bench-corpus"
    need(WINE)
    need("/usr/share/common-licenses")
    if shutil.which("convert") is None:
        sys.exit("make_corpus: ImageMagick's convert is missing; run scripts/deps.sh first")
    os.makedirs(out, exist_ok=True)

    text = b"".join(read(f) for f in texts())[:MIB]
    open(os.path.join(out, "text.txt"), "wb").write(text)
    code = read(need(f"{WINE}/comctl32.dll"), MIB) + read(need(f"{WINE}/user32.dll"), MIB)
    open(os.path.join(out, "code.bin"), "wb").write(code)
    bmp("logo", os.path.join(out, "bitmap.bmp"))

    # The product: categories filled in name order up to a budget each.
    product = os.path.join(out, "product")
    shutil.rmtree(product, ignore_errors=True)
    picked = []

    def take(candidates, budget, lo=1024, hi=400 * 1024):
        used = 0
        for path in candidates:
            size = os.path.getsize(path)
            if lo <= size <= hi and used + size <= budget:
                picked.append(path)
                used += size

    take(sorted(glob.glob(f"{WINE}/*.dll")) + sorted(glob.glob(f"{WINE}/*.exe")), 4_480_000, 20_000, 300_000)
    take(texts(), 800_000, 2_000, 60_000)
    take([p for p in sorted(glob.glob("/usr/share/zoneinfo/*/*")) if os.path.isfile(p)], 450_000, 1_000, 20_000)
    pictures = os.path.join(out, "pictures")
    os.makedirs(pictures, exist_ok=True)
    for name in ("wizard", "netscape", "granite", "rose"):
        bmp(name, os.path.join(pictures, name + ".bmp"))
        picked.append(os.path.join(pictures, name + ".bmp"))

    for k, path in enumerate(picked):
        folder = os.path.join(product, "" if k < 40 else "g%02d" % (k % 77))
        os.makedirs(folder, exist_ok=True)
        base = os.path.basename(path)
        if base == "copyright":  # one per package: name it after the package
            base = os.path.basename(os.path.dirname(path)) + ".txt"
        shutil.copyfile(path, os.path.join(folder, "%03d-%s" % (k, base)))
    shutil.rmtree(pictures)
    total = sum(os.path.getsize(p) for p in glob.glob(f"{product}/**/*", recursive=True) if os.path.isfile(p))
    groups = len({os.path.dirname(p) for p in glob.glob(f"{product}/**/*", recursive=True) if os.path.isfile(p)})
    print(f"make_corpus: {out}: text {len(text)}, code {len(code)}, bitmap "
          f"{os.path.getsize(os.path.join(out, 'bitmap.bmp'))} bytes; product {len(picked)} files "
          f"in {groups} folders, {total} bytes")


if __name__ == "__main__":
    main()
