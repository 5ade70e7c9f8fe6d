#!/usr/bin/env bash
# A package built by an older packer (commit 07f2992, before the shared
# rules, the typed outcomes, the one installation run, the record's level-2
# lines and the entry per installation) installs and uninstalls with today's
# 64-bit setup program as it did with its own. tests/data/compat/ holds its
# bytes and what the old setup program's /S installation left (remade by
# tests/data/compat/remake.sh, which says how).
#
# The package and its integrity record (version 1: the package alone) are
# put behind today's setup program exactly where they were; /S installs it;
# files, stored times, links, Rur.ini and the entry among the installed
# programs must be what the old program made, and the install record its
# record plus the differences below; then the package's own (old) uninstaller
# /S must remove everything, logging what it logged before.
#
# setup_compat.sh STUB OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
stub=$1 out=$2
data=$root/tests/data/compat
[ -f "$stub" ] || { echo "skipped: $stub is not built"; exit 77; }
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb"; exit 77; }
# shellcheck source=lib.sh
source "$root/tests/wine/lib.sh"
rm -rf "$out" && mkdir -p "$out"
fail() { echo "FAIL: $*"; exit 1; }

# Today's setup program, zeros up to the record, the record, the package.
python3 - "$stub" "$data/record.bin" "$data/package.bin" "$out/setup.exe" <<'PY' || fail "splice"
import sys
stub, record, package = (open(p, "rb").read() for p in sys.argv[1:4])
at = 258048 - len(record)
assert len(stub) <= at, "the setup program runs into the record: %d bytes" % len(stub)
open(sys.argv[4], "wb").write(stub + bytes(at - len(stub)) + record + package)
PY

wine_start
C=$WINEPREFIX/drive_c
user=${USER:-$(id -un)}
cp "$out/setup.exe" "$C/setup.exe"
product=兼容行情
dir='C:\Compat Apps\兼容 行情'
linux_dir="$C/Compat Apps/兼容 行情"
mkdir -p "$C/Compat Apps"
key=$(python3 "$root/tests/support/uninstall_key.py" "$product" "$dir")
bare="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
registered() { "$WINE" reg query "$1" >/dev/null 2>&1; }

rc=0
(cd "$C" && "$WINE" 'C:\setup.exe' /S /ORDERBOARD=1 /FONT=2 '/LOG=C:\install.log' "/D=$dir") >/dev/null 2>&1 || rc=$?
cp "$C/install.log" "$out/" 2>/dev/null || true
[ "$rc" = 0 ] || fail "the installation gave exit code $rc: $(cat "$C/install.log" 2>/dev/null)"
"$WINE" reg query "$key" 2>/dev/null | iconv -f GBK -t UTF-8 | tr -d '\r' >"$out/registration.txt" ||
  fail "no entry $key"
python3 "$root/tests/support/check_install.py" "$data/expect.json" "$WINEPREFIX" "$dir" --user "$user" \
  --registration "$out/registration.txt" || fail "the installation differs from the old setup program's"
echo "ok: files, times, links, Rur.ini and the entry's values as the old setup program made them"
# The entry's key: one per installation directory now, the bare product
# name before.
! registered "$bare" || fail "an entry under the bare product name"

# The record: the old program's lines, in its order, the user's folders
# being this user's. Written for an uninstaller of record level 1 (the
# package's own has no level in its role marker): no R, g, l, i or S line,
# which it would call damage. The one difference: today's setup program
# writes Rur.ini through the record, so the settings file it made is an F
# line after the uninstaller's (the old uninstaller removed Rur.ini by name).
cp "$linux_dir/Install.rec" "$out/Install.rec"
python3 - "$data/install.rec" "$out/Install.rec" "$user" "$dir" <<'PY' || fail "the install record"
import sys
old, new, user, d = sys.argv[1:5]
def lines(path):
    raw = open(path, "rb").read()
    assert raw.endswith(b"\r\n"), path + ": no line end at the end"
    return raw[:-2].decode("gbk").split("\r\n")
want = [l.replace("C:\\users\\%USER%\\", "C:\\users\\%s\\" % user) for l in lines(old)]
want.append("F %s\\Rur.ini" % d)
got = lines(new)
if got != want:
    import difflib
    sys.exit("\n".join(difflib.unified_diff(want, got, "expected", "written", lineterm="")))
print("ok: the install record (%d lines)" % len(got))
PY

# --- The package's own uninstaller, /S ------------------------------------
rc=0
(cd "$C" && "$WINE" "$dir\\卸载.exe" /S '/LOG=C:\uninstall.log') >/dev/null 2>&1 || rc=$?
cp "$C/uninstall.log" "$out/" 2>/dev/null || true
[ "$rc" = 0 ] || fail "the old uninstaller gave exit code $rc: $(cat "$C/uninstall.log" 2>/dev/null)"
# Its own file, the record and the folder go a moment later, from its copy.
wait_for 30 bash -c '[ ! -e "$1" ]' _ "$linux_dir" || fail "left after uninstalling: $(ls -A "$linux_dir")"
[ -d "$C/Compat Apps" ] || fail "the folder above the installation was removed"
left=$(find "$(wine_desktop)" "$(wine_programs)" -name "*$product*")
[ -z "$left" ] || fail "left after uninstalling: $left"
! registered "$key" || fail "the entry $key is left"
# Its log: the lines it wrote after the old setup program's installation,
# with the entry's new key, and Rur.ini removed as the recorded file it now
# is (its removal by name then finds it gone).
python3 - "$data/uninstall.log" "$out/uninstall.log" "$user" "$bare" "$key" "$dir" <<'PY' || fail "the uninstaller's log"
import sys
old, new, user, bare, key, d = sys.argv[1:7]
def lines(path):
    return open(path, encoding="utf-8-sig").read().splitlines()
long = lambda k: k.replace("HKLM\\", "HKEY_LOCAL_MACHINE\\", 1)
settings = "settings\tok\t%s\\Rur.ini" % d
want = []
for l in lines(old):
    l = l.replace("C:\\users\\%USER%\\", "C:\\users\\%s\\" % user).replace(long(bare), long(key))
    want += ["file\tok\t%s\\Rur.ini" % d, "settings\tnote\t%s\\Rur.ini\tnot there" % d] if l == settings else [l]
assert len(want) == len(lines(old)) + 1, "no settings line in the old log"
got = lines(new)
if got != want:
    import difflib
    sys.exit("\n".join(difflib.unified_diff(want, got, "expected", "logged", lineterm="")))
print("ok: the old uninstaller's log (%d lines)" % len(got))
PY
echo "PASS"
