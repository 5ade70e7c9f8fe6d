#!/usr/bin/env python3
"""Checks, from outside, what an installation left on disk in a Wine prefix,
against the JSON expectation that the package's builder wrote
(make_test_setup --expect, or make_fixture's SCENARIO.expect/install.json).

  check_install.py EXPECT.json PREFIX INSTALL_DIR [BOARD FONT]
                   [--failed-file REL] [--user USER] [--driver OUTPUT]
                   [--registration REG_QUERY_OUTPUT]

INSTALL_DIR is the Windows path of the installation. BOARD and FONT, when
given, are the indexes that "Rur.ini" must hold (the setup program's Finish
writes them). --failed-file names a file that the test made impossible to
write: it is skipped, everything else must be there. --user makes the link
and program-group paths of the uninstaller's trailer exact (the user's
Desktop and Programs folders). --driver checks install_driver's report.
--registration names a file holding what `reg query KEY` printed for the
installation's entry among the installed programs (in UTF-8).

The expectation (keys other than the first eight are optional):
  product, version, groupName     the trailer's strings (UTF-8)
  uninstallerSize, uninstallerDigest
                                  the packed uninstaller before its trailer
  links       [name, location, target(, workdir, icon)]: in trailer order;
              location 0 desktop, 1 program group, anything else none (the
              trailer then holds an empty path and no such link is made);
              with workdir and icon, the link is read back exactly
  copies      [from, to]: the two files hold the same bytes
  notCopied, absent
              paths below the installation that must not exist
  files       {path, size, digest, written?, accessed?}: written and
              accessed as [y, mo, d, h, mi, s] (within a second) or with
              the milliseconds added (exact)
  folders     paths below the installation that must be folders
  outside     Windows paths outside the installation that must stay files
  driver      the report's keys and values; progressSteps, failureNames
  settings    {section: {key: value}}: "Rur.ini" holds exactly these
  registration
              {name: [type, value]}: the entry holds exactly these values
              (checked with --registration)
"""
import configparser
import datetime
import json
import os
import re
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


def below(root, rel):
    return os.path.join(root, *rel.split("\\"))


def time_ns(fields):
    """Unix time in ns of a stored time taken as UTC."""
    y, mo, d, h, mi, s = fields[:6]
    ms = fields[6] if len(fields) > 6 else 0
    t = datetime.datetime(y, mo, d, h, mi, s, tzinfo=datetime.timezone.utc)
    return int(t.timestamp()) * 1_000_000_000 + ms * 1_000_000


def check_time(rel, what, got_ns, fields):
    want = time_ns(fields)
    if len(fields) > 6:
        if got_ns != want:
            fail("%s: %s time %d, stored %d" % (rel, what, got_ns, want))
    elif abs(got_ns - want) > 1_000_000_000:
        fail("%s was %s at %s, stored time is %s" %
             (rel, what, datetime.datetime.utcfromtimestamp(got_ns / 1e9), fields))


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


def check_files(root, expect, skip):
    # Times first: reading a file may move its access time.
    stats = {}
    for f in expect["files"]:
        if f["path"] in skip:
            continue
        path = below(root, f["path"])
        if not os.path.isfile(path):
            fail("missing file %s" % f["path"])
            continue
        stats[f["path"]] = (f, path, os.stat(path))
    for rel, (f, path, st) in stats.items():
        if "written" in f:
            check_time(rel, "written", st.st_mtime_ns, f["written"])
        if "accessed" in f:
            check_time(rel, "accessed", st.st_atime_ns, f["accessed"])
        data = open(path, "rb").read()
        if len(data) != f["size"] or digest(data) != f["digest"]:
            fail("wrong content in %s (%d bytes)" % (rel, len(data)))


def check_tree(prefix, root, expect):
    for rel in expect.get("folders", []):
        if not os.path.isdir(below(root, rel)):
            fail("the folder %s was not made (or was removed)" % rel)
    for rel in expect.get("absent", []) + expect.get("notCopied", []):
        if os.path.exists(below(root, rel)):
            fail("%s should not be there" % rel)
    for src, dst in expect.get("copies", []):
        a, b = below(root, src), below(root, dst)
        if not os.path.isfile(a) or not os.path.isfile(b) or open(a, "rb").read() != open(b, "rb").read():
            fail("copy rule %s -> %s not applied" % (src, dst))
    for path in expect.get("outside", []):
        if not os.path.isfile(to_linux(prefix, path)):
            fail("%s outside the installation was deleted" % path)


class Trailer:
    def __init__(self, data, pos):
        self.data, self.pos = data, pos

    def u32(self):
        (v,) = struct.unpack_from("<I", self.data, self.pos)
        self.pos += 4
        return v

    def counted(self):
        n = self.u32()
        s = self.data[self.pos:self.pos + n]
        self.pos += n
        return s


def read_link(path, exact):
    """lnkinfo's view of a link: the three fields when exact, else its text."""
    if exact:
        r = subprocess.run(["lnkinfo", "-c", "windows-936", path], capture_output=True, text=True)
        if r.returncode != 0:
            fail("lnkinfo failed on %s: %s" % (path, r.stderr))
        info = {}
        for line in r.stdout.splitlines():
            key, _, value = line.strip().partition(":")
            if key.strip() in ("Local path", "Working directory", "Icon location"):
                info[key.strip()] = value.strip()
        return (info.get("Local path"), info.get("Working directory"), info.get("Icon location"))
    out = subprocess.run(["lnkinfo", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
    return out.decode("utf-8", "replace")


def check_links(prefix, install, expect, links, group, user):
    lnkinfo = shutil.which("lnkinfo")
    for link, path in zip(expect["links"], links):
        name, location, target = link[:3]
        if location not in (0, 1):
            if path:
                fail("link %s of location %d recorded as %s" % (name, location, path))
            for top, _dirs, names in os.walk(os.path.join(prefix, "drive_c", "users")):
                if name in names:
                    fail("a link with location %d was made in %s" % (location, top))
            continue
        folder = "\\Desktop\\" if location == 0 else "\\" + expect["groupName"] + "\\"
        if user:
            want_path = ("C:\\users\\%s\\Desktop\\" % user + name) if location == 0 else group + "\\" + name
            if path != want_path:
                fail("link %s recorded as %s, expected %s" % (name, path, want_path))
        elif not path.endswith(folder + name):
            fail("link %s recorded as %s" % (name, path))
        linux = to_linux(prefix, path)
        if not os.path.isfile(linux):
            fail("link %s missing" % path)
            continue
        target_path = install + "\\" + (target or "卸载.exe")
        if len(link) > 3:
            want = (target_path, install + ("\\" + link[3] if link[3] else ""), install + "\\" + link[4])
            got = read_link(linux, True)
            if got != want:
                fail("link %s: %s, expected %s" % (path, got, want))
        elif lnkinfo:
            text = read_link(linux, False)
            if target_path.lower() not in text.lower():
                fail("link %s does not point at %s:\n%s" % (path, target_path, text))


def check_uninstaller(prefix, root, install, expect, user):
    """The packed program, then its trailer: product, version, links, group."""
    uninstaller = os.path.join(root, "卸载.exe")
    if not os.path.isfile(uninstaller):
        fail("no uninstaller")
        return
    data = open(uninstaller, "rb").read()
    n = expect["uninstallerSize"]
    if digest(data[:n]) != expect["uninstallerDigest"]:
        fail("the uninstaller program is not the packed one")
    t = Trailer(data, n)
    product, version = t.counted(), t.counted()
    if product != expect["product"].encode("gbk") or version != expect["version"].encode("gbk"):
        fail("trailer names %r %r" % (product, version))
    count = t.u32()
    links = [t.counted().decode("gbk") for _ in range(count)]
    group = t.counted().decode("gbk")
    if t.pos != len(data):
        fail("%d bytes after the trailer" % (len(data) - t.pos))
    if count != len(expect["links"]):
        fail("trailer lists %d links, expected %d" % (count, len(expect["links"])))
    if user:
        programs = "C:\\users\\%s\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs" % user
        if group != programs + "\\" + expect["groupName"]:
            fail("program group %s, expected %s" % (group, programs + "\\" + expect["groupName"]))
    if not group.endswith("\\" + expect["groupName"]) or not os.path.isdir(to_linux(prefix, group)):
        fail("program group %s missing" % group)
    check_links(prefix, install, expect, links, group, user)


def check_driver(path, want):
    report = {"failure": []}
    text = open(path, "rb").read().decode("gbk", errors="replace")
    for line in text.splitlines():
        key, _, value = line.partition(": ")
        if key == "failure":
            report["failure"].append(value)
        else:
            report[key.rstrip(":")] = value.strip()
    for key, value in want.items():
        if key in ("progressSteps", "failureNames"):
            continue
        if report.get(key) != value:
            fail("driver: %s: %s, expected %s %s" % (key, report.get(key), value, report["failure"]))
    for name in want.get("failureNames", []):
        if not any(name in f for f in report["failure"]):
            fail("driver: %s not named: %s" % (name, report["failure"]))
    if "progressSteps" in want:
        steps = [int(v) for v in report.get("progress", "").split()]
        if len(steps) != want["progressSteps"]:
            fail("progress set %d times for %d files" % (len(steps), want["progressSteps"]))
        if not all(a <= b for a, b in zip(steps, steps[1:])):
            fail("progress went back: %s" % steps)
        if not all(0 <= v <= 100 for v in steps):
            fail("progress out of range: %s" % steps)
        if steps and steps[-1] != 100:
            fail("progress ended at %d" % steps[-1])


def check_settings(root, board, font, failed_file):
    """Rur.ini: the two choices, and whatever else it held kept."""
    ini = read_ini(os.path.join(root, "Rur.ini"))
    if ini.get("GENERALTRADE", "ORDERBOARDTYPE", fallback=None) != board:
        fail("ORDERBOARDTYPE is %r, expected %s" % (ini.get("GENERALTRADE", "ORDERBOARDTYPE", fallback=None), board))
    if ini.get("QUOTFONT", "STYLE", fallback=None) != font:
        fail("STYLE is %r, expected %s" % (ini.get("QUOTFONT", "STYLE", fallback=None), font))
    kept = [("GENERAL", "NAME", "demo"), ("GENERALTRADE", "OTHER", "keep"), ("QUOTFONT", "COLOR", "red")]
    if failed_file != "Rur.ini":
        for section, key, value in kept:
            if ini.get(section, key, fallback=None) != value:
                fail("Rur.ini lost %s/%s" % (section, key))


def check_exact_settings(root, want):
    """Rur.ini holds these sections and values and nothing else."""
    path = os.path.join(root, "Rur.ini")
    if not os.path.isfile(path):
        fail("no Rur.ini")
        return
    ini = read_ini(path)
    got = {s: dict(ini[s]) for s in ini.sections()}
    if got != want:
        fail("Rur.ini holds %s, expected %s" % (got, want))


def read_registration(path):
    """reg query's listing of one key: {name: [type, data]}."""
    got = {}
    for line in open(path, encoding="utf-8"):
        # "    NAME    REG_TYPE    DATA": four spaces apart, names may hold spaces.
        m = re.match(r"^ {4}(.*?) {4}(REG_[A-Z_]+)(?: {4}(.*))?$", line.rstrip("\r\n"))
        if m:
            got[m.group(1)] = [m.group(2), m.group(3) or ""]
    return got


def check_registration(path, want):
    """The entry among the installed programs: each value's type and data."""
    got = read_registration(path)
    if not got:
        fail("no entry among the installed programs (%s is empty)" % path)
    for name in sorted(set(got) | set(want)):
        if got.get(name) != want.get(name):
            fail("registration %s: %s, expected %s" % (name, got.get(name), want.get(name)))


def option(args, name):
    if name not in args:
        return None
    i = args.index(name)
    value = args[i + 1]
    del args[i:i + 2]
    return value


def main(argv):
    args = argv[1:]
    failed_file = option(args, "--failed-file")
    user = option(args, "--user")
    driver = option(args, "--driver")
    registration = option(args, "--registration")
    expect = json.load(open(args[0], encoding="utf-8"))
    prefix, install = args[1], args[2]
    settings = args[3:5] if len(args) >= 5 else None
    if driver:
        check_driver(driver, expect.get("driver", {}))
    root = to_linux(prefix, install)
    if not os.path.isdir(root):
        fail("installation directory %s (%s) does not exist" % (install, root))
        return 1
    # The settings file is rewritten by the setup program's Finish: checked
    # as settings, not as the packed file.
    check_files(root, expect, {failed_file, "Rur.ini"} if settings else {failed_file})
    check_tree(prefix, root, expect)
    if "uninstallerSize" in expect:
        check_uninstaller(prefix, root, install, expect, user)
    elif not os.path.isfile(os.path.join(root, "卸载.exe")):
        fail("no uninstaller")
    if settings:
        check_settings(root, settings[0], settings[1], failed_file)
    if "settings" in expect:
        check_exact_settings(root, expect["settings"])
    if registration:
        check_registration(registration, expect.get("registration", {}))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
