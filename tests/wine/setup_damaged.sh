#!/usr/bin/env bash
# A damaged setup executable under Wine: one byte of the package changed
# where no stream check can see it (inside a stored block), a byte of the
# program's own strings, and a record whose magic has one bit changed. The
# integrity record makes the setup program refuse at start-up, before any
# page (the directory page already makes a trial folder): a message says
# the file is damaged, the program ends with exit code 3, and nothing
# exists on disk afterwards (no directory, no "Rur.ini", no links, no
# program group). The same package with its record zeroed, as another
# writer makes it, is installed in full.
#
#   setup_damaged.sh STUB FIXTURE OUT
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
HERE=$(cd "$(dirname "$0")" && pwd)
STUB=$1 FIXTURE=$2 OUT=$3
source "$HERE/lib.sh"
source "$HERE/setup_walk.sh"
walk_test_begin "$STUB" "$OUT"
"$FIXTURE" --stub "$STUB" -o "$OUT/setup-sound.exe" --expect "$OUT/expect.json"
# The change goes into the last stored block of the package's largest file:
# the loader and the block decoder accept it.
python3 - "$OUT/setup-sound.exe" "$OUT/setup-damaged.exe" "$OUT/setup-unrecorded.exe" "$OUT/setup-program.exe" \
  "$OUT/setup-magic.exe" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
start, rec = 258048, 258048 - 56
assert d[rec:rec + 8] == b"SKPKGSUM", "the fixture has no integrity record"
# A stored block: raw size == packed size in its header; find the longest.
best = None
p = start
while p + 4 <= len(d):
    raw, packed = struct.unpack_from("<HH", d, p)
    if raw == packed and raw > 1000 and (best is None or raw > best[1]):
        best = (p, raw)
    p += 1
assert best, "no stored block found"
bad = bytearray(d)
bad[best[0] + 4 + best[1] // 2] ^= 0x01
open(sys.argv[2], "wb").write(bad)
none = bytearray(d)
none[rec:start] = bytes(56)
open(sys.argv[3], "wb").write(none)
program = bytearray(d)
program[0x4E] ^= 0x01  # "This program cannot be run in DOS mode"
open(sys.argv[4], "wb").write(program)
magic = bytearray(d)
magic[rec] ^= 0x01
open(sys.argv[5], "wb").write(magic)
PY

wine_start
TITLE="欢迎使用演示产品 2.5 "
DEFAULT_WIN='C:\演示软件\Demo'
TARGET="$WINEPREFIX/drive_c/演示软件"
PAGE_SPOT=(200 40)

# walk_to_install EXE: the welcome dialog and the three pages with their
# defaults; the installation then starts by itself. Leaves the sheet's id in S.
walk_to_install() {
  walk_to_directory "$OUT/$1"
  walk_install
}

# refused EXE SHOT: the message at start-up, then exit code 3, nothing made.
refused() {
  walk_start "$OUT/$1" "$OUT/shots"
  local box
  box=$(walk_window "安装程序" 120) || true
  [ -n "$box" ] || fail "$1: no message about the damaged setup file"
  walk_settle "$box" || fail "window $box never stopped changing"
  walk_shot "$2" >/dev/null
  [ ! -e "$TARGET" ] || fail "$1 wrote into the installation directory: $(find "$TARGET" | head)"
  walk_key Return
  walk_wait_exit || fail "$1 did not end after its message"
  [ "$WALK_RC" = 3 ] || fail "$1: exit code $WALK_RC, not 3"
  [ ! -e "$TARGET" ] || fail "$1 installed something: $(find "$TARGET" | head)"
  [ -z "$(ls -A "$(wine_desktop)")" ] || fail "$1: links on the desktop: $(ls "$(wine_desktop)")"
  [ -z "$(find "$(wine_programs)" -name '*演示*')" ] || fail "$1: a program group was made"
}

step "a damaged package: refused at start-up"
refused setup-damaged.exe 01-damaged-message
step "a byte of the program changed: refused at start-up"
refused setup-program.exe 02-program-message
step "one bit of the record's magic changed: refused, not taken for no record"
refused setup-magic.exe 03-magic-message

step "the same package without a record (another writer's): installed"
walk_to_install setup-unrecorded.exe
wait_for 120 walk_next_enabled "$S" || fail "the installation did not end"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 04-unrecorded-done >/dev/null
walk_key Return
walk_gone "$S" || fail "Finish did not close the wizard"
walk_wait_exit || fail "the setup program did not end"
python3 "$HERE/../support/check_install.py" "$OUT/expect.json" "$WINEPREFIX" "$DEFAULT_WIN" 0 1 || fail "installation"
echo "screenshots: $OUT/shots"
echo PASS
