#!/usr/bin/env bash
# A package built by an older packer (commit 07f2992, before the shared
# rules, the typed outcomes, the one installation run, the record's level-2
# lines and the entry per installation) installs and uninstalls with today's
# 64-bit setup program as it did with its own. tests/data/compat/ holds its
# bytes and what the old setup program's /S installations left (remade by
# tests/data/compat/remake.sh, which says how).
#
# The package and its integrity record (version 1: the package alone) are
# put behind today's setup program exactly where they were, and installed
# with /S twice, each time removed again by the package's own (old)
# uninstaller with /S:
#   1. into a new folder: files, stored times, links, Rur.ini and the entry
#      among the installed programs must be what the old program made, the
#      record its record with the differences below, and nothing may be
#      left after uninstalling (folder, links, program group, entry);
#   2. into a folder that holds a stale cache (the package's removal entry)
#      and a file of the user's, and no earlier installation: a deliberate
#      difference from the old setup program, which deleted the cache. Today
#      a removal entry in a folder no installation used removes only what
#      the run itself wrote below it, so the cache (there before, the
#      user's) stays, noted as kept in the setup log; the record is the old
#      one with the same differences, and uninstalling leaves the folder
#      with the user's file and the cache.
# The uninstaller's log must be the one it wrote after the old setup program,
# with the same differences (in case 2 also what it says of the cache).
#
# setup_compat.sh STUB OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
stub=$1 out=$2
data=$root/tests/data/compat
# shellcheck source=lib.sh
source "$root/tests/wine/lib.sh"
wine_require "$stub"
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
mkdir -p "$C/Compat Apps"
list="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
registered() { "$WINE" reg query "$1" >/dev/null 2>&1; }

# install NAME WINDOWS-DIR ARGS...: today's setup program, /S; exit code 0.
install() {
  local name=$1 dir=$2 rc=0; shift 2
  (cd "$C" && "$WINE" 'C:\setup.exe' /S "$@" "/LOG=C:\\$name-install.log" "/D=$dir") >/dev/null 2>&1 || rc=$?
  cp "$C/$name-install.log" "$out/" 2>/dev/null || true
  [ "$rc" = 0 ] || fail "$name: the installation gave exit code $rc: $(cat "$C/$name-install.log" 2>/dev/null)"
}
# uninstall NAME WINDOWS-DIR: the installed old uninstaller, /S; exit code 0.
uninstall() {
  local name=$1 dir=$2 rc=0
  (cd "$C" && "$WINE" "$dir\\卸载.exe" /S "/LOG=C:\\$name-uninstall.log") >/dev/null 2>&1 || rc=$?
  cp "$C/$name-uninstall.log" "$out/" 2>/dev/null || true
  [ "$rc" = 0 ] || fail "$name: the old uninstaller gave exit code $rc: $(cat "$C/$name-uninstall.log" 2>/dev/null)"
}

# same_record OLD WINDOWS-DIR: the record written is the old program's
# record, in its order, the user's folders being this user's. It is written
# for an uninstaller of record level 1 (the package's own has no level in
# its role marker): no R, g, l, i or S line, which that uninstaller would
# call damage. The one difference: today's setup program writes Rur.ini
# through the record, so the settings file it made is an F line after the
# uninstaller's (the old setup program left it to the uninstaller's removal
# by name).
same_record() {
  local linux
  linux=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import check_install as c; print(c.to_linux(*sys.argv[2:]))' \
          "$root/tests/support" "$WINEPREFIX" "$2")
  cp "$linux/Install.rec" "$out/$(basename "$1")"
  python3 - "$1" "$linux/Install.rec" "$user" "$2" <<'PY' || fail "the install record in $2"
import difflib, sys
old, new, user, d = sys.argv[1:5]
def lines(path):
    raw = open(path, "rb").read()
    assert raw.endswith(b"\r\n"), path + ": no line end at the end"
    return raw[:-2].decode("gbk").split("\r\n")
want = [l.replace("C:\\users\\%USER%\\", "C:\\users\\%s\\" % user) for l in lines(old)]
want.append("F %s\\Rur.ini" % d)
got = lines(new)
if got != want:
    sys.exit("\n".join(difflib.unified_diff(want, got, "expected", "written", lineterm="")))
print("ok: the install record in %s (%d lines)" % (d, len(got)))
PY
}

# same_log OLD NAME WINDOWS-DIR: the uninstaller's log is the one it wrote
# after the old setup program, with the entry's key of today (the old one was
# the bare product name), and Rur.ini removed as the recorded file it now is
# (its removal by name then finds it gone). Further arguments: files the
# old setup program had removed that today stay as the user's; the
# uninstaller notes them as kept, before the old log's first kept note.
same_log() {
  python3 - "$1" "$out/$2-uninstall.log" "$user" "$list\\$product" "$key" "$3" "${@:4}" <<'PY' || fail "the uninstaller's log of $3"
import difflib, sys
old, new, user, bare, key, d = sys.argv[1:7]
kept = ["kept\tnote\t%s\tnot made by the installation" % p for p in sys.argv[7:]]
def lines(path):
    return open(path, encoding="utf-8-sig").read().splitlines()
long = lambda k: k.replace("HKLM\\", "HKEY_LOCAL_MACHINE\\", 1)
settings = "settings\tok\t%s\\Rur.ini" % d
want = []
for l in lines(old):
    l = l.replace("C:\\users\\%USER%\\", "C:\\users\\%s\\" % user).replace(long(bare), long(key))
    if kept and l.startswith("kept\tnote\t"):
        want += kept
        kept = []
    want += ["file\tok\t%s\\Rur.ini" % d, "settings\tnote\t%s\\Rur.ini\tnot there" % d] if l == settings else [l]
assert len(want) == len(lines(old)) + 1 + len(sys.argv[7:]), "no settings line (or no kept note) in the old log"
got = lines(new)
if got != want:
    sys.exit("\n".join(difflib.unified_diff(want, got, "expected", "logged", lineterm="")))
print("ok: the old uninstaller's log of %s (%d lines)" % (d, len(got)))
PY
}

# links_gone: no desktop link, no program group.
links_gone() {
  local left
  left=$(find "$(wine_desktop)" "$(wine_programs)" -name "*$product*")
  [ -z "$left" ] || fail "left after uninstalling: $left"
}

step "1. A new folder"
dir='C:\Compat Apps\兼容 行情'
linux_dir="$C/Compat Apps/兼容 行情"
key=$(python3 "$root/tests/support/uninstall_key.py" "$product" "$dir")
install new "$dir" /ORDERBOARD=1 /FONT=2
"$WINE" reg query "$key" 2>/dev/null | iconv -f GBK -t UTF-8 | tr -d '\r' >"$out/registration.txt" ||
  fail "no entry $key"
python3 "$root/tests/support/check_install.py" "$data/expect.json" "$WINEPREFIX" "$dir" --user "$user" \
  --registration "$out/registration.txt" || fail "the installation differs from the old setup program's"
echo "ok: files, times, links, Rur.ini and the entry's values as the old setup program made them"
# The entry's key: one per installation directory now, the bare product
# name before.
! registered "$list\\$product" || fail "an entry under the bare product name"
same_record "$data/install.rec" "$dir"
uninstall new "$dir"
# Its own file, the record and the folder go a moment later, from its copy.
wait_for 30 bash -c '[ ! -e "$1" ]' _ "$linux_dir" || fail "left after uninstalling: $(ls -A "$linux_dir")"
[ -d "$C/Compat Apps" ] || fail "the folder above the installation was removed"
links_gone
! registered "$key" || fail "the entry $key is left"
same_log "$data/uninstall.log" new "$dir"

step "2. A folder that exists"
dir='C:\Compat Apps\旧目录'
linux_dir="$C/Compat Apps/旧目录"
key=$(python3 "$root/tests/support/uninstall_key.py" "$product" "$dir")
mkdir -p "$linux_dir/cache/sub" && echo stale >"$linux_dir/cache/sub/old.txt" && echo mine >"$linux_dir/mine.txt"
install existing "$dir"
# The old setup program deleted the cache here; today it is the user's.
[ "$(cat "$linux_dir/cache/sub/old.txt" 2>/dev/null)" = stale ] || fail "the user's cache was removed"
grep -q "^removal	note	C:\\\\Compat Apps\\\\旧目录\\\\cache	kept: it was there before this installation" \
  "$out/existing-install.log" || fail "no kept note for the cache in the setup log: $(cat "$out/existing-install.log")"
same_record "$data/existing.rec" "$dir"
uninstall existing "$dir"
wait_for 30 bash -c '[ "$(ls -A "$1" | tr "\n" " ")" = "cache mine.txt " ]' _ "$linux_dir" ||
  fail "after uninstalling the folder holds: $(ls -A "$linux_dir")"
[ "$(cat "$linux_dir/cache/sub/old.txt")" = stale ] || fail "the user's cache changed"
[ "$(cat "$linux_dir/mine.txt")" = mine ] || fail "the user's file changed"
links_gone
! registered "$key" || fail "the entry $key is left"
same_log "$data/existing-uninstall.log" existing "$dir" "$dir\\cache\\sub\\old.txt"
echo "PASS"
