#!/usr/bin/env python3
"""Compares a folder written by `setupkit extract` with what the fixture
program packed (EXPECT: files/, times.tsv, uninstaller.bin).

check_tree.py DIR EXPECT [--skip REL]... [--uninstaller TRAILER_HEX]

Every packed file not skipped must be in DIR with its bytes, and its
modification and access times must be the stored last-write and last-access
times (SYSTEMTIME as UTC). With --uninstaller, DIR/卸载.exe must be the
unpacked uninstaller followed by the trailer given in hex.
"""
import argparse
import datetime
import os
import sys


def stored_ns(fields):
    y, mo, _dow, d, h, mi, s, ms = fields
    t = datetime.datetime(y, mo, d, h, mi, s, tzinfo=datetime.timezone.utc)
    return int(t.timestamp()) * 1_000_000_000 + ms * 1_000_000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("expect")
    ap.add_argument("--skip", action="append", default=[])
    ap.add_argument("--uninstaller")
    a = ap.parse_args()
    problems = []
    with open(os.path.join(a.expect, "times.tsv"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    # Times before contents: a read may move the access time.
    stats = {}
    for rel, _created, accessed, written in rows:
        if rel in a.skip:
            continue
        try:
            stats[rel] = (os.lstat(os.path.join(a.dir, rel)), accessed, written)
        except OSError as e:
            problems.append(f"{rel}: {e}")
    for rel, (st, accessed, written) in stats.items():
        for got, want, what in ((st.st_mtime_ns, written, "modification"), (st.st_atime_ns, accessed, "access")):
            want_ns = stored_ns(tuple(int(v) for v in want.split(",")))
            if got != want_ns:
                problems.append(f"{rel}: {what} time {got}, stored {want_ns}")
        with open(os.path.join(a.dir, rel), "rb") as x, open(os.path.join(a.expect, "files", rel), "rb") as y:
            if x.read() != y.read():
                problems.append(f"{rel}: content differs")
    if a.uninstaller is not None:
        with open(os.path.join(a.expect, "uninstaller.bin"), "rb") as f:
            want = f.read() + bytes.fromhex(a.uninstaller)
        with open(os.path.join(a.dir, "卸载.exe"), "rb") as f:
            got = f.read()
        if got != want:
            problems.append(f"uninstaller: {len(got)} bytes, expected {len(want)}; tail {got[-80:]!r}")
    for p in problems:
        print("FAIL:", p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
