#!/usr/bin/env python3
"""Writes an uninstaller as an installation leaves it: the program followed
by its trailer (product name, version, link count, link paths, program-group
folder; 32-bit little-endian counts, strings in code page 936)."""
import argparse
import struct
import sys


def counted(text):
    data = text.encode("gbk")
    return struct.pack("<I", len(data)) + data


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("program", help="the uninstaller program")
    p.add_argument("output")
    p.add_argument("--product", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--link", action="append", default=[],
                   help="a link path (repeat; empty for a skipped shortcut)")
    p.add_argument("--group", required=True, help="the program-group folder")
    p.add_argument("--no-trailer", action="store_true", help="write the program alone")
    args = p.parse_args()

    with open(args.program, "rb") as f:
        out = f.read()
    if not args.no_trailer:
        out += counted(args.product) + counted(args.version)
        out += struct.pack("<I", len(args.link))
        for link in args.link:
            out += counted(link)
        out += counted(args.group)
    with open(args.output, "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
