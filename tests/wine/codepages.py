#!/usr/bin/env python3
"""What an installation left, in a form two runs under different system code
pages can be compared by (tests/wine/setup_codepages.sh):

  codepages.py snapshot PREFIX INSTALL_DIR REG_EXPORT LOG OUT.json
      the installation directory's files (names, sizes, SHA-256, stored
      times), Install.rec, Rur.ini and the uninstaller with its trailer as
      bytes, the product's links on the desktop and in the Start menu (their
      bytes and what lnkinfo reads in them), the entry among the installed
      programs (REG_EXPORT: what `reg export` wrote, UTF-16) and the log.
      Checks on the way that the log names exactly the files on disk and
      reports no failure, and that the record's paths are on disk.
  codepages.py same A.json B.json
      exit 1, naming the first differences, unless the two are equal.
"""
import base64
import hashlib
import json
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import check_install  # noqa: E402


def sha(data):
    return hashlib.sha256(data).hexdigest()


def image_end(exe):
    """Where a PE file's sections end: the trailer starts there."""
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    sections, optional = struct.unpack_from("<HxxxxxxxxxxxxH", exe, pe + 6)
    table = pe + 24 + optional
    end = 0
    for i in range(sections):
        size, at = struct.unpack_from("<II", exe, table + 40 * i + 16)
        end = max(end, at + size)
    return end


def read_export(path):
    """{name: [type, data]} of the one key a `reg export` file holds."""
    raw = open(path, "rb").read()
    text = raw.decode("utf-16")
    values = {}
    # Continued lines end in a backslash.
    lines = re.sub(r"\\\r?\n\s*", "", text).splitlines()
    for line in lines:
        m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
        if not m:
            continue
        name = m.group(1).replace('\\"', '"').replace("\\\\", "\\")
        value = m.group(2)
        if value.startswith('"'):
            values[name] = ["REG_SZ", value[1:-1].replace('\\"', '"').replace("\\\\", "\\")]
        elif value.startswith("dword:"):
            values[name] = ["REG_DWORD", "0x%x" % int(value[6:], 16)]
        else:
            values[name] = ["?", value]
    return values


def log_lines(path):
    raw = open(path, "rb").read()
    assert raw.startswith(b"\xef\xbb\xbf"), path + ": no byte-order mark"
    return [l.split("\t") for l in raw[3:].decode("utf-8").splitlines()]


def idlist_path(data):
    """The target a shell link's item list names, from the items' UTF-16
    names. (The system writes the items' short names and the link's local
    path in its own code page: under 1252 a Chinese name is '?' there, in
    every program's links, so those are not compared.)"""
    flags = struct.unpack_from("<I", data, 0x14)[0]
    if not flags & 1:
        return None
    end = 0x4E + struct.unpack_from("<H", data, 0x4C)[0]
    at, parts = 0x4E, []
    while at + 2 <= end:
        size = struct.unpack_from("<H", data, at)[0]
        if size == 0:
            break
        item = data[at:at + size]
        at += size
        if item[2] & 0x70 == 0x20:  # a volume: its name in ASCII
            parts.append(item[3:].split(b"\0")[0].decode("ascii").rstrip("\\"))
        elif item[2] in (0x31, 0x32):  # a folder or a file: the name in its extension block
            block = struct.unpack_from("<H", item, size - 2)[0]
            if item[block + 4:block + 8] == b"\x04\x00\xef\xbe":
                version = struct.unpack_from("<H", item, block + 2)[0]
                name = block + (0x12 if version < 7 else 0x14 if version == 7 else 0x2E)
            else:
                name = block + 20
            raw = item[name:]
            n = 0
            while n + 1 < len(raw) and raw[n:n + 2] != b"\0\0":
                n += 2
            parts.append(raw[:n].decode("utf-16-le"))
    return "\\".join(parts)


def links_of(prefix, names):
    """The product's links: every .lnk named in names below the desktop and
    the Start menu's Programs folder, by relative path: the target their
    item lists name, and the working directory and icon lnkinfo reads."""
    users = os.path.join(prefix, "drive_c", "users")
    found = {}
    for top, _dirs, files in os.walk(users):
        for f in files:
            if f.endswith(".lnk") and (f in names or any(n in top for n in names)):
                path = os.path.join(top, f)
                rel = os.path.relpath(path, users)
                data = open(path, "rb").read()
                _local, workdir, icon = check_install.read_link(path, True)
                found[rel] = {"target": idlist_path(data), "workdir": workdir, "icon": icon}
    return found


def snapshot(prefix, install, export, log, out):
    failures = []
    root = check_install.to_linux(prefix, install)
    files = {}
    for top, dirs, names in os.walk(root):
        dirs.sort()
        rel_top = os.path.relpath(top, root)
        for n in sorted(names):
            path = os.path.join(top, n)
            rel = n if rel_top == "." else os.path.join(rel_top, n).replace(os.sep, "\\")
            st = os.stat(path)
            data = open(path, "rb").read()
            files[rel] = {"size": len(data), "sha256": sha(data)}
            # The package's files have their stored times; what the run
            # itself writes has the time of its writing.
            if rel not in ("Install.rec", "Rur.ini", "卸载.exe"):
                files[rel]["written"] = st.st_mtime_ns
        for d in dirs:
            rel = d if rel_top == "." else os.path.join(rel_top, d).replace(os.sep, "\\")
            files[rel + "\\"] = {"folder": True}
    whole = {}
    for name in ("Install.rec", "Rur.ini"):
        p = os.path.join(root, name)
        whole[name] = base64.b64encode(open(p, "rb").read()).decode() if os.path.isfile(p) else None
    # The uninstaller: its program, then the trailer the installation wrote.
    exe = open(os.path.join(root, "卸载.exe"), "rb").read()
    image = image_end(exe)
    uninstaller = {"program": sha(exe[:image]), "trailer": base64.b64encode(exe[image:]).decode()}
    # The record's paths are code page 936 text naming what is on disk.
    if whole["Install.rec"]:
        record = base64.b64decode(whole["Install.rec"])
        for line in record.decode("gbk").split("\r\n"):
            tag, _, path = line.partition(" ")
            if tag in ("F", "C", "L", "D", "G") and not os.path.exists(check_install.to_linux(prefix, path)):
                failures.append("the record names %s, which is not there" % path)
    lines = log_lines(log)
    bad = [l for l in lines if len(l) > 1 and l[1] in ("FAILED", "REFUSED")]
    if bad:
        failures.append("the log reports failures: %s" % bad)
    # The names the log reports are the names on disk, in both directions.
    own = {install + "\\Install.rec", install + "\\Rur.ini"}  # the settings and the record have steps of their own
    logged = {l[2] for l in lines if l[0] in ("file", "copy", "uninstaller") and l[1] == "ok"} - own
    on_disk = {install + "\\" + rel for rel, f in files.items() if not f.get("folder")} - own
    if logged - on_disk:
        failures.append("logged but not on disk: %s" % sorted(logged - on_disk))
    if on_disk - logged:
        failures.append("on disk but not logged: %s" % sorted(on_disk - logged))
    product_links = set()
    for l in lines:
        if l[0] == "link" and l[1] == "ok":
            product_links.add(l[2].split("\\")[-1])
    links = links_of(prefix, product_links)
    for rel, link in links.items():
        if not (link["target"] or "").startswith(install + "\\") or not link["workdir"].startswith(install):
            failures.append("the link %s leads to %s (working in %s)" % (rel, link["target"], link["workdir"]))
    state = {
        "files": files,
        "whole": whole,
        "uninstaller": uninstaller,
        "links": links,
        "registration": read_export(export),
        "log": lines,
    }
    json.dump(state, open(out, "w", encoding="utf-8"), ensure_ascii=False, indent=1, sort_keys=True)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


def same(a_path, b_path):
    a, b = (json.load(open(p, encoding="utf-8")) for p in (a_path, b_path))
    diffs = []

    def walk(x, y, where):
        if len(diffs) >= 12:
            return
        if isinstance(x, dict) and isinstance(y, dict):
            for k in sorted(set(x) | set(y)):
                if k not in x or k not in y:
                    diffs.append("%s/%s: only in %s" % (where, k, a_path if k in x else b_path))
                else:
                    walk(x[k], y[k], where + "/" + k)
        elif x != y:
            diffs.append("%s: %.300r\n    vs %.300r" % (where, x, y))

    walk(a, b, "")
    for d in diffs:
        print("DIFFERS:", d, file=sys.stderr)
    return 1 if diffs else 0


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "snapshot":
        sys.exit(snapshot(*args))
    if cmd == "same":
        sys.exit(same(*args))
    sys.exit("unknown command " + cmd)
