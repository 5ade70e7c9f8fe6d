#!/usr/bin/env bash
# A damaged setup executable under Wine: one byte of the package changed
# where no stream check can see it (inside a stored block). The integrity
# record makes the installation stop before anything is written: a message
# says the file is damaged, Finish closes, and nothing exists on disk
# afterwards (no directory, no "Rur.ini", no links, no program group).
# The same package with its record zeroed, as another writer makes it, is
# installed in full.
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
python3 - "$OUT/setup-sound.exe" "$OUT/setup-damaged.exe" "$OUT/setup-unrecorded.exe" <<'PY'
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
  walk_key Return
}

step "a damaged setup: refused before anything is written"
walk_to_install setup-damaged.exe
box=$(walk_window "安装失败" 120) || true
[ -n "$box" ] || fail "no message about the damaged setup file"
walk_settle "$box" || fail "window $box never stopped changing"
walk_shot 01-damaged-message >/dev/null
[ ! -e "$TARGET" ] || fail "the damaged setup wrote into the installation directory: $(find "$TARGET" | head)"
walk_key Return
walk_gone "$box" || fail "the message did not close"
wait_for 10 walk_next_enabled "$S" || fail "Finish is not offered after the refusal"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 02-damaged-page >/dev/null
walk_key Return
walk_gone "$S" || fail "Finish did not close the wizard"
walk_wait_exit || fail "the setup program did not end"
[ ! -e "$TARGET" ] || fail "something was installed: $(find "$TARGET" | head)"
[ -z "$(ls -A "$(wine_desktop)")" ] || fail "links on the desktop: $(ls "$(wine_desktop)")"
[ -z "$(find "$(wine_programs)" -name '*演示*')" ] || fail "a program group was made"

step "the same package without a record (another writer's): installed"
walk_to_install setup-unrecorded.exe
wait_for 120 walk_next_enabled "$S" || fail "the installation did not end"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 03-unrecorded-done >/dev/null
walk_key Return
walk_gone "$S" || fail "Finish did not close the wizard"
walk_wait_exit || fail "the setup program did not end"
python3 "$HERE/../support/check_install.py" "$OUT/expect.json" "$WINEPREFIX" "$DEFAULT_WIN" 0 1 || fail "installation"
echo "screenshots: $OUT/shots"
echo PASS
