#!/usr/bin/env python3
"""Makes the payloads of bench/solid_compare.sh from files Debian installs.

    bench/make_payloads.py OUT [pe|data ...]      (default: both)

  OUT/pe/    Windows program files: Wine's 64-bit PE files, stripped with
             x86_64-w64-mingw32-strip, taken in name order up to a budget of
             78.6 MB (as many as a mid-sized program suite carries).
  OUT/data/  data files: time zones, locale sources and message catalogues
             (.mo), the last in path order up to a budget of 33.4 MB in all.

Nothing is downloaded; the inputs are whatever the installed packages hold,
so the figures move a little with their versions. Each payload is made once
and left alone when its folder is there (delete it to make it again); a line
per payload gives the count and bytes.
"""
import os
import shutil
import subprocess
import sys

PE_DIR = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
PE_BUDGET = 78_600_000
DATA_BUDGET = 33_400_000
STRIP = "x86_64-w64-mingw32-strip"


def regular_files(root):
    """Regular files below root (links left out), sorted by path."""
    out = []
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(d, f)
            if os.path.isfile(p) and not os.path.islink(p):
                out.append(p)
    return out


def make_pe(dest):
    if not os.path.isdir(PE_DIR):
        sys.exit(f"make_payloads: {PE_DIR} is missing (Debian's wine64 installs it)")
    if shutil.which(STRIP) is None:
        sys.exit(f"make_payloads: {STRIP} is missing (Debian's binutils-mingw-w64-x86-64)")
    tmp = dest + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    total = 0
    for name in sorted(os.listdir(PE_DIR)):
        src = os.path.join(PE_DIR, name)
        if not os.path.isfile(src) or os.path.islink(src):
            continue
        out = os.path.join(tmp, name)
        if subprocess.run([STRIP, "-o", out, src], stderr=subprocess.DEVNULL).returncode != 0:
            shutil.copyfile(src, out)  # not a PE file strip knows: as it is
        total += os.path.getsize(out)
        if total >= PE_BUDGET:
            break
    os.rename(tmp, dest)


def make_data(dest):
    tmp = dest + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    total = 0
    # Whole trees first, then catalogues until the budget is reached.
    for src, sub in (("/usr/share/zoneinfo", "zoneinfo"), ("/usr/share/i18n/locales", "i18n/locales")):
        for p in regular_files(src):
            out = os.path.join(tmp, sub, os.path.relpath(p, src))
            os.makedirs(os.path.dirname(out), exist_ok=True)
            shutil.copyfile(p, out)
            total += os.path.getsize(p)
    locale = "/usr/share/locale"
    for p in regular_files(locale):
        if total >= DATA_BUDGET:
            break
        rel = os.path.relpath(p, locale)
        if not rel.endswith(".mo") or rel.split(os.sep)[1:2] != ["LC_MESSAGES"]:
            continue
        out = os.path.join(tmp, "locale", rel)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        shutil.copyfile(p, out)
        total += os.path.getsize(p)
    os.rename(tmp, dest)


def describe(label, root):
    files = regular_files(root)
    size = sum(os.path.getsize(p) for p in files)
    print(f"{label}: {len(files)} files, {size:,} bytes ({size / 1e6:.1f} MB) in {root}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    wanted = sys.argv[2:] or ["pe", "data"]
    makers = {"pe": make_pe, "data": make_data}
    for w in wanted:
        if w not in makers:
            sys.exit(f"make_payloads: unknown payload {w!r} (pe or data)")
        dest = os.path.join(out, w)
        if not os.path.isdir(dest):
            os.makedirs(out, exist_ok=True)
            makers[w](dest)
        describe(w, dest)


if __name__ == "__main__":
    main()
