#!/usr/bin/env bash
# A solid package (one LZMA2 stream for every file, its pictures in one
# stream of their own, its uninstaller the setup program's own, which the
# package only records) installed by the setup program under Wine: once
# through the wizard with its defaults and once with /S, each checked on disk
# like the classic walk (files and bytes, stored times, links, the uninstaller
# with its trailer, Rur.ini) and removed again by its uninstaller. Then
# damaged solid packages: a byte changed inside the stream, the stream cut
# short (the header telling the length it had, or the cut one), a dictionary
# size smaller than the stream needs; with the integrity record (refused by
# it) and without (refused by the decoding pass before anything is written);
# and one whose record names another uninstaller than this setup program's.
# Last, a package large enough for two segments, decoded two at once:
# installed whole, and refused before writing when its second segment is
# damaged.
#
#   setup_solid.sh STUB FIXTURE OUT [SETUPKIT] UNINSTALLER
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
HERE=$(cd "$(dirname "$0")" && pwd)
STUB=$1 FIXTURE=$2 OUT=$3 SETUPKIT=$4 UNINSTALLER=$5
source "$HERE/lib.sh"
source "$HERE/setup_walk.sh"
walk_test_begin "$STUB" "$OUT"
wine_require "$UNINSTALLER"

"$FIXTURE" --stub "$STUB" -o "$OUT/setup-solid.exe" --expect "$OUT/expect.json" --uninstaller "$UNINSTALLER" --solid
# The damaged copies come from the same product with an uninstaller that is
# not the setup program's own, so that the stream holds packed code: the
# test product's files are random bytes, stored as they are.
{ cat "$UNINSTALLER"; printf 'x'; } >"$OUT/uninstall-other.exe"
"$FIXTURE" --stub "$STUB" -o "$OUT/setup-streamed.exe" --uninstaller "$OUT/uninstall-other.exe" --solid

# The damaged copies. The header: marker, version, filter, dictionary size,
# unpacked size, packed size; the stream is the package's last bytes. Each is
# written with its integrity record and without it (zeroed, as another
# writer's package has none).
python3 - "$OUT/setup-streamed.exe" "$OUT" <<'PY'
import struct, sys
src, out = sys.argv[1], sys.argv[2]
d = bytearray(open(src, "rb").read())
start, rec = 258048, 258048 - 56
assert d[start:start + 8] == b"SKSOLID1", "not a solid package"
assert d[rec:rec + 8] == b"SKPKGSUM", "no integrity record"
version, filt, dictionary, unpacked, packed = struct.unpack_from("<IIIQQ", d, start + 8)
stream = len(d) - packed
assert stream > start, (len(d), packed)
# A byte inside the code of an LZMA chunk (a stored chunk has no code that
# could tell): walk the chunks and take the middle of the largest.
p, best = stream, None
while d[p] != 0:
    c = d[p]
    if c >= 0x80:
        size = struct.unpack_from(">H", d, p + 3)[0] + 1
        head = 6 if c >= 0xC0 else 5
        if best is None or size > best[1]:
            best = (p + head, size)
        p += head + size
    else:
        assert c in (1, 2), c
        p += 3 + struct.unpack_from(">H", d, p + 1)[0] + 1
assert p == len(d) - 1, "the stream does not end where the package does"
assert best, "no LZMA chunk"
flipped = bytearray(d)
flipped[best[0] + best[1] // 2] ^= 0x10
cut = d[:len(d) - 200]
# Cut, with the header telling the shorter length: only decoding finds it.
shorter = bytearray(cut)
struct.pack_into("<Q", shorter, start + 28, packed - 200)
small = bytearray(d)
struct.pack_into("<I", small, start + 16, 4096)
assert dictionary > 4096, dictionary
for name, data in (("flipped", flipped), ("cut", cut), ("shorter", shorter), ("dictionary", small)):
    open("%s/%s-recorded.exe" % (out, name), "wb").write(data)
    data = bytearray(data)
    data[rec:start] = bytes(56)
    open("%s/%s-unrecorded.exe" % (out, name), "wb").write(data)
print("stream of %d bytes for %d, dictionary %d, filter %d" % (packed, unpacked, dictionary, filt))
PY

# The package names the setup program's own uninstaller and its pictures are
# one stream (version 3, features 1 and 2). A copy whose record names another
# uninstaller (its SHA-256 changed, the records packed again, no integrity
# record) is refused by this setup program before anything is written.
python3 - "$OUT/setup-solid.exe" "$UNINSTALLER" "$OUT/other-unrecorded.exe" <<'PY'
import hashlib, lzma, struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
own = open(sys.argv[2], "rb").read()
start = 258048
version, filt, dictionary, unpacked, packed = struct.unpack_from("<IIIQQ", d, start + 8)
assert version == 3, version
features, = struct.unpack_from("<I", d, start + 36)
# The fixture's files hold a message catalog as well (feature 4).
assert features == 7, "features %d, expected the shared pictures, the own uninstaller and catalogs" % features
u32 = lambda at: struct.unpack_from("<I", d, at)[0]
p = start + 40
for _ in range(6 + 5):  # the strings, the page texts
    p += 4 + u32(p)
sizes = struct.unpack_from("<5I", d, p)
p += 20
if sum(sizes):
    p += 4 + u32(p)
size, length = struct.unpack_from("<II", d, p)
chain = [{"id": lzma.FILTER_LZMA2, "dict_size": max(4096, size)}]
records = bytearray(lzma.decompress(bytes(d[p + 8:p + 8 + length]), format=lzma.FORMAT_RAW, filters=chain))
assert len(records) == size
k = records.find(hashlib.sha256(own).digest())
assert k > 0, "the records hold no SHA-256 of the uninstaller"
assert len(d) - packed == p + 8 + length, "the files' stream does not follow the records"
records[k] ^= 1
again = lzma.compress(bytes(records), format=lzma.FORMAT_RAW, filters=chain)
out = d[:p] + struct.pack("<II", size, len(again)) + again + d[p + 8 + length:]
out[start - 56:start] = bytes(56)
open(sys.argv[3], "wb").write(out)
print("own uninstaller recorded (%d bytes), pictures %s" % (len(own), sizes))
PY

wine_start
TITLE="欢迎使用演示产品 2.5 "
DEFAULT_WIN='C:\演示软件\Demo'
TARGET="$WINEPREFIX/drive_c/演示软件"
PAGE_SPOT=(200 40)
C="$WINEPREFIX/drive_c"

# removed WINDIR LINUXDIR: the installed uninstaller removes it silently.
removed() {
  local rc=0
  (cd "$C" && "$WINE" "$1\\卸载.exe" /S '/LOG=C:\uninstall.log') >/dev/null 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "uninstalling $1 gave exit code $rc"
  wait_for 30 bash -c '[ ! -e "$1" ] || [ -z "$(ls -A "$1")" ]' _ "$2" ||
    fail "left after uninstalling: $(ls -A "$2")"
  [ -z "$(ls -A "$(wine_desktop)")" ] || fail "links left on the desktop: $(ls "$(wine_desktop)")"
  [ -z "$(find "$(wine_programs)" -name '*演示*')" ] || fail "program group left"
}

step "the wizard installs the solid package with its defaults"
walk_to_directory "$OUT/setup-solid.exe"
walk_install
wait_for 120 walk_next_enabled "$S" || fail "the installation did not end"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 01-solid-done >/dev/null
walk_key Return
walk_gone "$S" || fail "Finish did not close the wizard"
walk_wait_exit || fail "the setup program did not end"
python3 "$HERE/../support/check_install.py" "$OUT/expect.json" "$WINEPREFIX" "$DEFAULT_WIN" 0 1 || fail "installation"
removed "$DEFAULT_WIN" "$TARGET/Demo"

step "/S installs it into another directory"
cp "$OUT/setup-solid.exe" "$C/setup.exe"
dir='C:\固实 安装\演示'
rc=0
(cd "$C" && "$WINE" 'C:\setup.exe' /S /ORDERBOARD=1 /FONT=2 '/LOG=C:\solid.log' "/D=$dir") >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "/S gave exit code $rc: $(cat "$C/solid.log" 2>/dev/null)"
python3 "$HERE/../support/check_install.py" "$OUT/expect.json" "$WINEPREFIX" "$dir" 1 2 || fail "silent installation"
python3 - "$C/solid.log" <<'PY' || fail "log: $(cat "$C/solid.log")"
import sys
log = [l.split("\t") for l in open(sys.argv[1], encoding="utf-8-sig").read().splitlines()]
assert not [l for l in log if l[1] in ("FAILED", "REFUSED")], "failures logged"
assert [l for l in log if l[0] == "file" and l[1] == "ok"], "no file logged"
assert log[-1][0] == "total" and log[-1][2] == "exit code 0", log[-1]
print("ok: the log (%d lines)" % len(log))
PY
removed "$dir" "$C/固实 安装/演示"

step "damaged solid packages: refused before anything is written"
for bad in flipped cut shorter dictionary other; do
  for form in recorded unrecorded; do
    [ "$bad-$form" = other-recorded ] && continue
    exe="$bad-$form.exe"
    cp "$OUT/$exe" "$C/$exe"
    rc=0
    (cd "$C" && "$WINE" "C:\\$exe" /S "/LOG=C:\\$exe.log" '/D=C:\Refused\x') >/dev/null 2>&1 || rc=$?
    [ "$rc" = 3 ] || fail "$exe gave exit code $rc, expected 3: $(cat "$C/$exe.log" 2>/dev/null)"
    [ ! -e "$C/Refused" ] || fail "$exe wrote something: $(find "$C/Refused" | head)"
    grep -q $'package\tREFUSED' "$C/$exe.log" || fail "$exe: no refusal in the log: $(cat "$C/$exe.log")"
    echo "ok: $exe refused: $(grep $'package\tREFUSED' "$C/$exe.log" | tail -n1 | cut -f4)"
  done
done
grep -q "another version of the setup program" "$C/other-unrecorded.exe.log" ||
  fail "the other uninstaller's refusal does not say why: $(cat "$C/other-unrecorded.exe.log")"
[ -z "$(ls -A "$(wine_desktop)")" ] || fail "links on the desktop: $(ls "$(wine_desktop)")"

step "the wizard refuses a damaged stream that no record vouched for"
walk_to_directory "$OUT/flipped-unrecorded.exe"
walk_key Return
box=$(walk_window "安装失败" 120) || true
[ -n "$box" ] || fail "no message about the damaged setup file"
walk_settle "$box" || fail "window $box never stopped changing"
walk_shot 02-damaged-message >/dev/null
[ ! -e "$TARGET/Demo" ] || fail "the damaged setup wrote into the installation directory: $(find "$TARGET/Demo" | head)"
walk_key Return
walk_gone "$box" || fail "the message did not close"
wait_for 10 walk_next_enabled "$S" || fail "Finish is not offered after the refusal"
walk_key Return
walk_gone "$S" || fail "Finish did not close the wizard"
walk_wait_exit || fail "the setup program did not end"
[ ! -e "$TARGET/Demo" ] || fail "something was installed: $(find "$TARGET/Demo" | head)"
step "a package in two segments: decoded two at once, and refused whole when its second is damaged"
big="$OUT/big"
rm -rf "$big" && mkdir -p "$big/tree/sub"
# 20 MiB of text that packs: the packer cuts it into two halves.
python3 - "$big/tree" <<'PY'
import sys
root = sys.argv[1]
for k, name in enumerate(("a.txt", "sub/b.txt", "c.txt")):
    with open("%s/%s" % (root, name), "wb") as f:
        f.write(b"".join(b"%d line %08d quote board price volume\r\n" % (k, i * 7919 % 1000003) for i in range(160000)))
PY
cat >"$big/setup.toml" <<TOML
[product]
name = "two segments"
version = "1"
install_dir = 'C:\\Two'
[pages]
[files]
source = "$big/tree"
[times]
all = 2024-01-01T00:00:00Z
TOML
"$SETUPKIT" build "$big/setup.toml" --stub "$STUB" --uninstaller "$UNINSTALLER" --compression solid --quiet \
  -o "$big/setup.exe" 2>/dev/null
# The second segment's first LZMA chunk: a byte of its code changed, the
# record zeroed, so that the decoding pass before writing has to find it.
python3 - "$big/setup.exe" "$big/damaged.exe" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
start, rec = 258048, 258048 - 56
packed = struct.unpack_from("<Q", d, start + 28)[0]
p = len(d) - packed
resets = []
while d[p] != 0:
    c = d[p]
    if c == 1 or c >= 0xE0:
        resets.append(p)
    if c >= 0x80:
        p += (6 if c >= 0xC0 else 5) + struct.unpack_from(">H", d, p + 3)[0] + 1
    else:
        p += 3 + struct.unpack_from(">H", d, p + 1)[0] + 1
assert len(resets) == 2, resets
assert d[resets[1]] >= 0xE0, "the second segment starts with a stored chunk"
d[resets[1] + 6 + 200] ^= 0x10
d[rec:start] = bytes(56)
open(sys.argv[2], "wb").write(d)
PY
cp "$big/setup.exe" "$C/two.exe"
cp "$big/damaged.exe" "$C/two-damaged.exe"
rc=0
(cd "$C" && "$WINE" 'C:\two.exe' /S '/LOG=C:\two.log' '/D=C:\Two') >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "two segments: exit code $rc: $(cat "$C/two.log" 2>/dev/null)"
diff -r "$big/tree" "$C/Two" -x '卸载.exe' -x Install.rec -x Rur.ini -q >/dev/null ||
  fail "two segments: the installed files differ: $(diff -rq "$big/tree" "$C/Two" | head -3)"
rc=0
(cd "$C" && "$WINE" 'C:\two-damaged.exe' /S '/LOG=C:\two-damaged.log' '/D=C:\TwoDamaged') >/dev/null 2>&1 || rc=$?
[ "$rc" = 3 ] || fail "two segments, damaged: exit code $rc, expected 3: $(cat "$C/two-damaged.log" 2>/dev/null)"
[ ! -e "$C/TwoDamaged" ] || fail "two segments, damaged: something was written: $(find "$C/TwoDamaged" | head)"
echo "ok: two segments installed; damaged in the second, refused: $(grep $'package\tREFUSED' "$C/two-damaged.log" | tail -n1 | cut -f4)"
echo "screenshots: $OUT/shots"
echo PASS
