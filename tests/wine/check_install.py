#!/usr/bin/env python3
"""Checks, from outside, what an installation by the setup program left on
disk in a Wine prefix, against the JSON that make_test_setup wrote.

  check_install.py EXPECT.json PREFIX INSTALL_DIR BOARD FONT [--failed-file REL]

INSTALL_DIR is the Windows path the user chose; BOARD and FONT the indexes
that "Rur.ini" must hold. --failed-file names a file that the test made
impossible to write: it is skipped, everything else must be there.
"""
import configparser
import datetime
import json
import os
import shutil
import struct
import subprocess
import sys

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg, file=sys.stderr)


def digest(data):
    h = 1469598103934665603
    for c in data:
        h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def to_linux(prefix, windows_path):
    drive, rest = windows_path[0].lower(), windows_path[2:]
    parts = [p for p in rest.split("\\") if p]
    return os.path.join(prefix, "drive_%s" % drive, *parts)


def read_ini(path):
    raw = open(path, "rb").read()
    if raw.startswith(b"\xff\xfe"):
        text = raw.decode("utf-16")
    else:
        text = raw.decode("gbk")
    ini = configparser.ConfigParser(strict=False, interpolation=None)
    ini.optionxform = str
    ini.read_string(text)
    return ini


def main(argv):
    expect = json.load(open(argv[1], encoding="utf-8"))
    prefix, install, board, font = argv[2], argv[3], argv[4], argv[5]
    failed_file = argv[argv.index("--failed-file") + 1] if "--failed-file" in argv else None
    root = to_linux(prefix, install)
    if not os.path.isdir(root):
        fail("installation directory %s (%s) does not exist" % (install, root))
        return 1

    for f in expect["files"]:
        # Finish rewrites Rur.ini; it is checked as settings below.
        if f["path"] in (failed_file, "Rur.ini"):
            continue
        path = os.path.join(root, *f["path"].split("\\"))
        if not os.path.isfile(path):
            fail("missing file %s" % f["path"])
            continue
        data = open(path, "rb").read()
        if len(data) != f["size"] or digest(data) != f["digest"]:
            fail("wrong content in %s (%d bytes)" % (f["path"], len(data)))
        y, mo, d, h, mi, s = f["written"]
        want = datetime.datetime(y, mo, d, h, mi, s, tzinfo=datetime.timezone.utc).timestamp()
        got = os.stat(path).st_mtime
        if abs(got - want) > 1:
            fail("%s was written at %s, stored time is %s" %
                 (f["path"], datetime.datetime.utcfromtimestamp(got), f["written"]))
    if not os.path.isdir(os.path.join(root, "empty-group")):
        fail("the directory of the empty group was not created")
    for src, dst in expect["copies"]:
        a, b = os.path.join(root, src), os.path.join(root, dst)
        if not os.path.isfile(b) or open(a, "rb").read() != open(b, "rb").read():
            fail("copy rule %s -> %s not applied" % (src, dst))
    for name in expect["notCopied"]:
        if os.path.exists(os.path.join(root, name)):
            fail("a copy rule of another variant was applied: %s" % name)

    # The uninstaller: the packed program, then its trailer.
    uninstaller = os.path.join(root, "卸载.exe")
    if not os.path.isfile(uninstaller):
        fail("no uninstaller")
        return 1
    data = open(uninstaller, "rb").read()
    n = expect["uninstallerSize"]
    if digest(data[:n]) != expect["uninstallerDigest"]:
        fail("the uninstaller program is not the packed one")
    pos = n

    def counted():
        nonlocal pos
        (length,) = struct.unpack_from("<I", data, pos)
        pos += 4
        s = data[pos:pos + length]
        pos += length
        return s

    product, version = counted(), counted()
    if product != expect["product"].encode("gbk") or version != expect["version"].encode("gbk"):
        fail("trailer names %r %r" % (product, version))
    (count,) = struct.unpack_from("<I", data, pos)
    pos += 4
    links = [counted().decode("gbk") for _ in range(count)]
    group = counted().decode("gbk")
    if pos != len(data):
        fail("%d bytes after the trailer" % (len(data) - pos))
    if count != len(expect["links"]):
        fail("trailer lists %d links, expected %d" % (count, len(expect["links"])))
    if not group.endswith("\\" + expect["groupName"]) or not os.path.isdir(to_linux(prefix, group)):
        fail("program group %s missing" % group)
    lnkinfo = shutil.which("lnkinfo")
    for (name, location, target), path in zip(expect["links"], links):
        folder = "\\Desktop\\" if location == 0 else "\\" + expect["groupName"] + "\\"
        if not path.endswith(folder + name):
            fail("link %s recorded as %s" % (name, path))
        linux = to_linux(prefix, path)
        if not os.path.isfile(linux):
            fail("link %s missing" % path)
            continue
        if lnkinfo:
            out = subprocess.run([lnkinfo, linux], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
            text = out.decode("utf-8", "replace")
            want = install + "\\" + (target or "卸载.exe")
            if want.lower() not in text.lower():
                fail("link %s does not point at %s:\n%s" % (path, want, text))

    # The settings file: the two choices, and whatever else it held kept.
    ini_path = os.path.join(root, "Rur.ini")
    ini = read_ini(ini_path)
    if ini.get("GENERALTRADE", "ORDERBOARDTYPE", fallback=None) != board:
        fail("ORDERBOARDTYPE is %r, expected %s" % (ini.get("GENERALTRADE", "ORDERBOARDTYPE", fallback=None), board))
    if ini.get("QUOTFONT", "STYLE", fallback=None) != font:
        fail("STYLE is %r, expected %s" % (ini.get("QUOTFONT", "STYLE", fallback=None), font))
    kept = [("GENERAL", "NAME", "demo"), ("GENERALTRADE", "OTHER", "keep"), ("QUOTFONT", "COLOR", "red")]
    if failed_file != "Rur.ini":
        for section, key, value in kept:
            if ini.get(section, key, fallback=None) != value:
                fail("Rur.ini lost %s/%s" % (section, key))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
