#!/usr/bin/env python3
"""Checks, from outside, what install_driver left in a Wine prefix.

Usage: check_install.py SCENARIO PREFIX_C EXPECT_DIR DRIVER_OUTPUT INSTALL_DIR_UNIX USER

Everything is compared with what the fixture program put into the package
(EXPECT_DIR: files/, times.tsv, uninstaller.bin) and with facts of the
scenario written out below. Links are read back with lnkinfo.
"""
import datetime
import os
import struct
import subprocess
import sys

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def gbk(s):
    return s.encode("gbk")


def filetime_ns(fields):
    """Unix time in ns of a SYSTEMTIME taken as UTC (day of week ignored)."""
    y, mo, _dow, d, h, mi, s, ms = fields
    t = datetime.datetime(y, mo, d, h, mi, s, tzinfo=datetime.timezone.utc)
    return int(t.timestamp()) * 1_000_000_000 + ms * 1_000_000


def load_times(expect):
    times = {}
    with open(os.path.join(expect, "times.tsv"), encoding="utf-8") as f:
        for line in f:
            rel, created, accessed, written = line.rstrip("\n").split("\t")
            times[rel] = tuple(tuple(int(v) for v in t.split(",")) for t in (created, accessed, written))
    return times


def parse_driver(path):
    out = {"failure": []}
    with open(path, "rb") as f:
        text = f.read().decode("gbk", errors="replace")
    for line in text.splitlines():
        key, _, value = line.partition(": ")
        if key == "failure":
            out["failure"].append(value)
        else:
            out[key.rstrip(":")] = value.strip()
    return out


def counted(b):
    return struct.pack("<I", len(b)) + b


def trailer(product, version, links, group, count=None):
    t = counted(gbk(product)) + counted(gbk(version))
    t += struct.pack("<I", len(links) if count is None else count)
    for link in links:
        t += counted(gbk(link))
    return t + counted(gbk(group))


def lnk(path):
    """Target, working directory and icon of a link, as lnkinfo reads them."""
    r = subprocess.run(["lnkinfo", "-c", "windows-936", path], capture_output=True, text=True)
    check(r.returncode == 0, f"lnkinfo failed on {path}: {r.stderr}")
    info = {}
    for line in r.stdout.splitlines():
        key, _, value = line.strip().partition(":")
        key = key.strip()
        if key in ("Local path", "Working directory", "Icon location"):
            info[key] = value.strip()
    return info


def check_files(install, expect, times, skip=(), atime_skip=()):
    """Bytes and stored times of every packed file still expected."""
    # Times first: reading a file may move its access time.
    stats = {}
    for rel in times:
        if rel in skip:
            continue
        p = os.path.join(install, rel)
        check(os.path.isfile(p), f"missing file {rel}")
        if os.path.isfile(p):
            stats[rel] = os.stat(p)
    for rel, st in stats.items():
        _created, accessed, written = times[rel]
        check(st.st_mtime_ns == filetime_ns(written), f"{rel}: modification time {st.st_mtime_ns}, "
              f"stored {filetime_ns(written)}")
        if rel not in atime_skip:
            check(st.st_atime_ns == filetime_ns(accessed), f"{rel}: access time {st.st_atime_ns}, "
                  f"stored {filetime_ns(accessed)}")
        with open(os.path.join(install, rel), "rb") as a, open(os.path.join(expect, "files", rel), "rb") as b:
            check(a.read() == b.read(), f"{rel}: content differs")


def check_progress(driver, files):
    steps = [int(v) for v in driver.get("progress", "").split()]
    check(len(steps) == files, f"progress set {len(steps)} times for {files} files")
    check(all(a <= b for a, b in zip(steps, steps[1:])), f"progress went back: {steps}")
    check(all(0 <= v <= 100 for v in steps), f"progress out of range: {steps}")
    if steps:
        check(steps[-1] == 100, f"progress ended at {steps[-1]}")


def scenario_install(c, expect, driver, install, user):
    times = load_times(expect)
    win_install = "C:\\测试目录\\Demo App"
    desktop = f"C:\\users\\{user}\\Desktop"
    programs = f"C:\\users\\{user}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
    group = programs + "\\演示程序"

    # Nothing fails.
    check(driver.get("failed") == "0", f"failed: {driver.get('failed')} {driver['failure']}")
    check(driver.get("files written") == str(len(times)), f"files written: {driver.get('files written')}")
    check_progress(driver, len(times))

    # Files, bytes and times.
    # Removed trees are gone, b.ini is replaced by a copy, and the copy
    # source and the link targets were read after their times were set.
    replaced = {"old/y.tmp", "old/sub/x.tmp", "cache/tmp/t.dat", "b.ini"}
    check_files(install, expect, times, skip=replaced, atime_skip={"a.ini", "demo.exe"})

    # Copy rules: the rule with an empty variant replaces b.ini; "pro" is not applied;
    # a file copied out of a tree that the removal list then deletes survives.
    with open(os.path.join(install, "b.ini"), "rb") as f:
        check(f.read() == b"[a]\r\nx=1\r\n", "b.ini was not replaced by a.ini")
    check(not os.path.exists(os.path.join(install, "c.ini")), "a rule with a variant was applied")
    with open(os.path.join(install, "y-saved.tmp"), "rb") as f:
        check(f.read() == b"y", "y-saved.tmp is not the copy of old\\y.tmp")

    # Removal list.
    check(not os.path.exists(os.path.join(install, "old")), "old (a tree) was not removed")
    check(os.path.isdir(os.path.join(install, "cache")), "the parent of cache\\tmp was removed")
    check(not os.path.exists(os.path.join(install, "cache", "tmp")), "cache\\tmp was not removed")
    check(os.path.isfile(os.path.join(install, "keep", "k.txt")), "an entry naming a file removed it")
    check(not os.path.exists(os.path.join(install, "emptydir")), "an empty directory entry was not removed")
    check(os.path.isdir(os.path.join(install, "emptygroup")), "a group without files has no directory")
    for outside in ("测试目录/outside/keep.txt", "outside/keep.txt"):
        check(os.path.isfile(os.path.join(c, outside)), f"{outside} outside the installation was deleted")

    # Links, read back independently.
    links_unix = {
        "desktop": os.path.join(c, "users", user, "Desktop", "演示.lnk"),
        "uninst": os.path.join(c, "users", user, "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/演示程序/卸载演示.lnk"),
        "tool": os.path.join(c, "users", user, "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/演示程序/Tool.lnk"),
        "group": os.path.join(c, "users", user, "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/演示程序/演示.lnk"),
    }
    want = {
        "desktop": (win_install + "\\demo.exe", win_install, win_install + "\\demo.exe"),
        "uninst": (win_install + "\\卸载.exe", win_install, win_install + "\\卸载.exe"),
        "tool": (win_install + "\\bin\\tool.exe", win_install + "\\bin", win_install + "\\demo.exe"),
        "group": (win_install + "\\demo.exe", win_install, win_install + "\\demo.exe"),
    }
    for key, path in links_unix.items():
        check(os.path.isfile(path), f"link {key} missing at {path}")
        if os.path.isfile(path):
            info = lnk(path)
            got = (info.get("Local path"), info.get("Working directory"), info.get("Icon location"))
            check(got == want[key], f"link {key}: {got}, expected {want[key]}")
    for root, _dirs, names in os.walk(os.path.join(c, "users")):
        check("Odd.lnk" not in names, f"a link with location 5 was made in {root}")

    # The uninstaller: its image, then the trailer, byte for byte.
    links = [desktop + "\\演示.lnk", group + "\\卸载演示.lnk", "", group + "\\Tool.lnk", group + "\\演示.lnk"]
    with open(os.path.join(expect, "uninstaller.bin"), "rb") as f:
        image = f.read()
    with open(os.path.join(install, "卸载.exe"), "rb") as f:
        got = f.read()
    expected = image + trailer("演示产品", "1.0 版", links, group)
    check(got == expected, f"uninstaller: {len(got)} bytes, expected {len(expected)}; "
          f"trailer {got[len(image):]!r}")


def scenario_empty(c, expect, driver, install, user):
    programs = f"C:\\users\\{user}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
    check(driver.get("failed") == "0", f"failed: {driver.get('failed')} {driver['failure']}")
    check(driver.get("files written") == "0", f"files written: {driver.get('files written')}")
    check(driver.get("progress", "") == "", f"progress with no files: {driver.get('progress')}")
    with open(os.path.join(expect, "uninstaller.bin"), "rb") as f:
        image = f.read()
    with open(os.path.join(install, "卸载.exe"), "rb") as f:
        got = f.read()
    # No links: count 0 followed at once by the program group, which with an
    # empty group name is the Programs folder and one backslash.
    expected = image + trailer("空", "1.0 版", [], programs + "\\")
    check(got == expected, f"uninstaller trailer {got[len(image):]!r}")
    check(got[len(image):len(image) + 6] == b"\x02\x00\x00\x00" + gbk("空"), "trailer does not start with the name")


def scenario_damaged(c, expect, driver, install, user):
    check(driver.get("damaged") == "1", f"damaged: {driver.get('damaged')}")
    check(driver.get("failed") == "1", f"failed: {driver.get('failed')}")
    check(driver.get("files written") == "2", f"files written: {driver.get('files written')}")
    check(any("bad.bin" in f for f in driver["failure"]), f"bad.bin not named: {driver['failure']}")
    check_progress(driver, 3)
    # What did not arrive whole is removed, so no part passes for the file.
    check(not os.path.exists(os.path.join(install, "bad.bin")), "the damaged file was left in place")
    for name in ("good1.txt", "good2.txt"):
        check(os.path.getsize(os.path.join(install, name)) == 3000, f"{name} damaged by its neighbour")
    check(os.path.isfile(os.path.join(install, "卸载.exe")), "no uninstaller after a damaged file")


def main():
    scenario, c, expect, driver_out, install, user = sys.argv[1:7]
    driver = parse_driver(driver_out)
    globals()["scenario_" + scenario](c, expect, driver, install, user)
    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print(f"{scenario}: all checks passed")


if __name__ == "__main__":
    main()
