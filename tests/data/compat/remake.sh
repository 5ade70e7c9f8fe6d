#!/usr/bin/env bash
# Remakes this folder's fixture: a package built by an older tree of the
# project, and what that tree's own 64-bit setup program and uninstaller did
# with it under Wine. The test setup_wine_compat installs the same package
# bytes with today's setup program and compares.
#
#   git worktree add --detach /tmp/old07 07f2992
#   (cd /tmp/old07 && cmake --preset native -DSETUPKIT_TESTS=OFF -DSETUPKIT_BENCH=OFF &&
#    cmake --build --preset native -j 6 && cmake --preset win64 && cmake --build --preset win64 -j 6)
#   tests/data/compat/remake.sh /tmp/old07
#
# Writes, next to this script:
#   package.bin    the package as the old packer wrote it: the setup
#                  executable's bytes from offset 258048 to the end
#   record.bin     the bytes just before 258048 that are not zero padding
#                  (the old packer's integrity record, version 1, which
#                  hashes the package only)
#   expect.json    what the old setup program's /S installation left, for
#                  tests/support/check_install.py
#   install.rec    the install record the old setup program wrote
#   uninstall.log  the old uninstaller's /S log of that installation
#   existing.rec, existing-uninstall.log
#                  the same for an installation into a folder that holds
#                  a stale cache (the package's removal entry) and a file
#                  of the user's
# (in the records and logs the user's folders are spelled C:\users\%USER%\,
# for the test to put in its own user)
# Never run at test time: the old tree is not built there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
old=$(cd "$1" && pwd)
setupkit=$old/build/native/tools/setupkit
stub=$old/build/win64/ui/setup.exe
uninstaller=$old/build/win64/uninstall/uninstall.exe
for f in "$setupkit" "$stub" "$uninstaller"; do [ -f "$f" ] || { echo "$f is not built" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The product: two groups (the directory itself and data), a name in
# code page 936, each file with its own time, both kinds of link, a copy
# rule and a removal entry.
src=$work/src
mkdir -p "$src/files/data"
python3 - "$src/files" <<'PY'
import sys, os
d = sys.argv[1]
def put(rel, data):
    open(os.path.join(d, rel), "wb").write(data)
prog = bytearray(b"MZ" + bytes(62))
x = 12345
for i in range(3000):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    prog.append((x >> 16) & 0xFF if i % 3 else i & 0xFF)
put("行情.exe", bytes(prog))
put("readme.txt", "兼容行情 0.9\r\n旧版打包的安装包。\r\n".encode("gbk"))
put("使用说明.txt", ("第%d行：说明文字。\r\n" * 1).encode("gbk") * 0 +
    "".join("第%d行：说明文字。\r\n" % i for i in range(40)).encode("gbk"))
put("data/设置.ini", "[GENERAL]\r\nSERVER=127.0.0.1\r\nPORT=7709\r\n".encode("gbk"))
put("data/quotes.dat", b"".join(b"%06d,%08.2f\n" % (i, i * 1.25) for i in range(300)))
PY
touch -d '2019-02-03 04:05:06.789 UTC' "$src/files/行情.exe"
touch -d '2020-07-08 09:10:11.120 UTC' "$src/files/readme.txt"
touch -d '2021-12-31 23:59:58.001 UTC' "$src/files/使用说明.txt"
touch -d '2018-05-06 07:08:09.500 UTC' "$src/files/data/设置.ini"
touch -d '2022-01-02 03:04:05.006 UTC' "$src/files/data/quotes.dat"
printf '欢迎安装兼容行情。\r\n' >"$src/welcome.txt"
cat >"$src/setup.toml" <<'TOML'
[product]
name = "兼容行情"
version = "0.9"
publisher = "示例科技"
install_dir = 'C:\Program Files\兼容行情'
main_program = "行情.exe"
source_dir = 'D:\build\兼容行情'

[pages]
welcome = { text = "welcome.txt" }

[files]
source = "files"

[shortcuts]
group = "兼容行情"

[[shortcuts.link]]
name = "兼容行情.lnk"
target = "行情.exe"
location = "desktop"

[[shortcuts.link]]
name = "使用说明.lnk"
target = '使用说明.txt'
icon = "行情.exe"
location = "programs"

[[shortcuts.link]]
name = "卸载兼容行情.lnk"
target = ""
location = "programs"

[[copy_rules]]
from = 'data\设置.ini'
to = 'data\设置.默认.ini'

[removal]
paths = ['cache']
TOML
# (Warnings for the pages without pictures: the fixture has no pictures.)
"$setupkit" build "$src/setup.toml" -o "$work/old-setup.exe" --stub "$stub" --uninstaller "$uninstaller" --quiet 2>/dev/null
"$setupkit" list "$work/old-setup.exe" --json >"$work/list.json"
python3 - "$work/old-setup.exe" "$here" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
head = data[:258048]
end = len(head.rstrip(b"\0"))
# The record ends the padding: its start is where the record's magic is.
start = head.rfind(b"SKPKGSUM")
assert start >= end - 56 and start > 0, "no integrity record before the package"
open(sys.argv[2] + "/record.bin", "wb").write(head[start:])
open(sys.argv[2] + "/package.bin", "wb").write(data[258048:])
print("package %d bytes, record %d bytes at %d" % (len(data) - 258048, 258048 - start, start))
PY

# --- The old setup program's /S installation, and what it left ----------
source "$root/tests/wine/lib.sh"
wine_start
trap 'wine_stop; rm -rf "$work"' EXIT
C=$WINEPREFIX/drive_c
cp "$work/old-setup.exe" "$C/old-setup.exe"
dir='C:\Compat Apps\兼容 行情'
linux_dir="$C/Compat Apps/兼容 行情"
mkdir -p "$C/Compat Apps"
rc=0
(cd "$C" && "$WINE" 'C:\old-setup.exe' /S /ORDERBOARD=1 /FONT=2 '/LOG=C:\install.log' "/D=$dir") >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || { echo "the old setup program gave exit code $rc" >&2; cat "$C/install.log" >&2; exit 1; }
product=兼容行情
"$WINE" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product" 2>/dev/null |
  iconv -f GBK -t UTF-8 | tr -d '\r' >"$work/reg.txt"
user=${USER:-$(id -un)}
any_user() { python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read().replace(b"C:\\users\\%s\\" % sys.argv[2].encode(), b"C:\\users\\%USER%\\"))' "$@"; }
any_user "$linux_dir/Install.rec" "$user" >"$here/install.rec"
python3 - "$here/expect.json" "$WINEPREFIX" "$dir" "$work/list.json" "$uninstaller" "$work/reg.txt" <<'PY'
import datetime, json, os, re, sys
sys.path.insert(0, os.path.join(os.path.dirname(sys.argv[1]), "../../support"))
import check_install as ci
out, prefix, install, listing, uninstaller, reg = sys.argv[1:7]
root = ci.to_linux(prefix, install)

def fields(ns):
    t = datetime.datetime.fromtimestamp(ns // 1_000_000_000, datetime.timezone.utc)
    return [t.year, t.month, t.day, t.hour, t.minute, t.second, (ns // 1_000_000) % 1000]

def stored_fields(text):  # "2020-07-08 09:10:11.120"
    t = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f")
    return [t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond // 1000]

stored = {f["path"]: f for g in json.load(open(listing))["groups"] for f in g["files"]}
own = {"卸载.exe", "Install.rec", "Rur.ini"}
files, folders = [], []
for top, dirs, names in sorted(os.walk(root)):
    rel_top = os.path.relpath(top, root).replace("/", "\\")
    prefix_rel = "" if rel_top == "." else rel_top + "\\"
    folders += [prefix_rel + n for n in sorted(dirs)]
    # Times first: reading a file may move its access time.
    files += [(prefix_rel + n, os.stat(os.path.join(top, n))) for n in sorted(names) if prefix_rel + n not in own]
copies = {"data\\设置.默认.ini": "data\\设置.ini"}
entries = []
for rel, st in files:
    data = open(ci.below(root, rel), "rb").read()
    e = {"path": rel, "size": len(data), "digest": ci.digest(data)}
    # The times the installation set, where they are the stored ones (a copy
    # rule's copy has its source's written time; a file read after its
    # times were set, as a copy's source is, has a new access time).
    s = stored.get(rel)
    if rel in copies:
        s = {"written": stored[copies[rel]]["written"]}
    for key, got in (("written", st.st_mtime_ns), ("accessed", st.st_atime_ns)):
        if s and key not in s:
            continue
        if s and fields(got) == stored_fields(s[key]):
            e[key] = fields(got)
        elif s:
            print("note: %s %s %s, stored %s" % (rel, key, fields(got), s[key]))
    entries.append(e)

prog = open(uninstaller, "rb").read()
inst = open(os.path.join(root, "卸载.exe"), "rb").read()
assert inst[:len(prog)] == prog, "the installed uninstaller is not the packed one"
t = ci.Trailer(inst, len(prog))
product, version = t.counted().decode("gbk"), t.counted().decode("gbk")
links = [t.counted().decode("gbk") for _ in range(t.u32())]
group = t.counted().decode("gbk")

def rel(p):
    return "" if p == install else p[len(install) + 1:] if p.startswith(install + "\\") else p

expect_links = []
for path in links:
    target, workdir, icon = ci.read_link(ci.to_linux(prefix, path), True)
    t_rel = rel(target)
    expect_links.append([path.rsplit("\\", 1)[1], 0 if "\\Desktop\\" in path else 1,
                         "" if t_rel == "卸载.exe" else t_rel, rel(workdir), rel(icon)])
registration = ci.read_registration(reg)
assert registration, "no entry under the bare product name"
ini = ci.read_ini(os.path.join(root, "Rur.ini"))
expect = {
    "product": product, "version": version, "groupName": group.rsplit("\\", 1)[1],
    "uninstallerSize": len(prog), "uninstallerDigest": ci.digest(prog),
    "links": expect_links,
    "copies": [[src, dst] for dst, src in copies.items()],
    "absent": ["cache"],
    "files": entries,
    "folders": folders,
    "settings": {s: dict(ini[s]) for s in ini.sections()},
    "registration": registration,
}
# One line per file, link and value.
text = json.dumps(expect, ensure_ascii=False, indent=1)
text = re.sub(r"\[\s*([^\[\]{}]*?)\s*\]", lambda m: "[" + re.sub(r",\s+", ", ", m.group(1)) + "]", text)
text = re.sub(r"\{\n\s*(\"path\"[^{}]*?)\n\s*\}", lambda m: "{" + re.sub(r",\n\s*", ", ", m.group(1)) + "}", text)
with open(out, "w", encoding="utf-8") as f:
    f.write(text + "\n")
PY

# --- The old uninstaller's /S removal of it -------------------------------
rc=0
(cd "$C" && "$WINE" "$dir\\卸载.exe" /S '/LOG=C:\uninstall.log') >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || { echo "the old uninstaller gave exit code $rc" >&2; exit 1; }
wait_for 30 bash -c '[ ! -e "$1" ]' _ "$linux_dir" || { echo "left: $(ls -A "$linux_dir")" >&2; exit 1; }
any_user "$C/uninstall.log" "$user" >"$here/uninstall.log"
left=$(find "$(wine_desktop)" "$(wine_programs)" -name '*兼容*')
[ -z "$left" ] || { echo "left: $left" >&2; exit 1; }
if "$WINE" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product" >/dev/null 2>&1; then
  echo "the old uninstaller left its entry" >&2; exit 1
fi

# --- Into a folder that exists: a stale cache (the removal entry) and a
# file of the user's ------------------------------------------------------
dir='C:\Compat Apps\旧目录'
linux_dir="$C/Compat Apps/旧目录"
mkdir -p "$linux_dir/cache/sub" && echo stale >"$linux_dir/cache/sub/old.txt" && echo mine >"$linux_dir/mine.txt"
rc=0
(cd "$C" && "$WINE" 'C:\old-setup.exe' /S '/LOG=C:\install.log' "/D=$dir") >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || { echo "the old setup program gave exit code $rc" >&2; cat "$C/install.log" >&2; exit 1; }
[ ! -e "$linux_dir/cache" ] || { echo "the removal entry was not removed" >&2; exit 1; }
any_user "$linux_dir/Install.rec" "$user" >"$here/existing.rec"
rc=0
(cd "$C" && "$WINE" "$dir\\卸载.exe" /S '/LOG=C:\uninstall.log') >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || { echo "the old uninstaller gave exit code $rc" >&2; exit 1; }
wait_for 30 bash -c '[ "$(ls -A "$1")" = mine.txt ]' _ "$linux_dir" || { echo "left: $(ls -A "$linux_dir")" >&2; exit 1; }
any_user "$C/uninstall.log" "$user" >"$here/existing-uninstall.log"
ls -l "$here"
