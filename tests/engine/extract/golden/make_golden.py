#!/usr/bin/env python3
"""Writes the malformed golden packages of this folder (bare packages, the
package at offset 0). Run it only to change them; the files are checked in
with their expected outcome in expected.tsv."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def u32(v):
    return struct.pack("<I", v)


def counted(b):
    return u32(len(b)) + b


def stored(content):
    """A stream of stored blocks."""
    out = b""
    for i in range(0, len(content), 65536):
        block = content[i:i + 65536]
        n = len(block) & 0xFFFF
        out += struct.pack("<HH", n, n) + block
    return out


def stream(data):
    return u32(len(data)) + data


TIME = struct.pack("<8H", 2021, 3, 0, 4, 5, 6, 7, 890)


def header(product=b"golden"):
    return b"".join(counted(s) for s in (product, b"1.0", b"maker", b"C:\\Golden", b"g.exe", b"D:\\src"))


def pages(text0=stream(b"")):
    return text0 + stream(b"") * 4 + stream(b"") * 5


def file_record(name, data):
    return counted(name) + TIME * 3 + stream(data)


def tail(uninstaller=stream(stored(b"MZ golden"))):
    # no shortcuts (empty group name, count 0), no copy rules, no removals
    return counted(b"") + u32(0) + u32(0) + u32(0) + uninstaller


def package(groups):
    body = header() + pages() + u32(len(groups))
    for name, files in groups:
        body += counted(name) + u32(len(files)) + b"".join(file_record(n, d) for n, d in files)
    return body + tail()


files = {
    # Nothing at all.
    "empty.pkg": b"",
    # A product name that claims 4 GiB.
    "huge-name.pkg": u32(0xFFFFFFFF) + b"x" * 16,
    # More groups than the record holds.
    "group-count.pkg": header() + pages() + u32(5000),
    # A page text whose packed block starts with a match.
    "bad-page-text.pkg": header() + pages(stream(struct.pack("<HH", 10, 2) + b"\xff\xff")) + u32(0) + tail(),
    # A sound package whose second file's stream is damaged (a match at i = 0).
    "damaged-file.pkg": package([(b"", [(b"ok.txt", stored(b"fine")),
                                        (b"bad.bin", struct.pack("<HH", 100, 3) + b"\xc0\x00\x00"),
                                        (b"after.txt", stored(b"after"))])]),
    # A sound package followed by bytes that belong to nothing.
    "trailing-bytes.pkg": package([(b"", [(b"ok.txt", stored(b"fine"))])]) + b"\0" * 7,
    # A file that claims more packed data than the package holds.
    "file-past-end.pkg": header() + pages() + u32(1) + counted(b"") + u32(1) + counted(b"big") + TIME * 3 +
    u32(0x10000000) + b"\0" * 8,
    # A file stream whose block header says more than its length allows.
    "stream-overrun.pkg": package([(b"", [(b"over.bin", struct.pack("<HH", 50, 50) + b"short")])]),
    # A name with an escape sequence and an invalid code page 936 byte: shown
    # escaped, extracted under no name.
    "control-name.pkg": package([(b"", [(b"\x1b[31mred\x1b[0m.txt", stored(b"r")), (b"\xff.txt", stored(b"f"))])]),
}

for name, data in files.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
