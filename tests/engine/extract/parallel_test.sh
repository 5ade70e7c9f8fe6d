#!/usr/bin/env bash
# setupkit extract with several threads gives the same files as with one: a
# package with one large file (its blocks split among the threads) and small
# ones beside it; and a large file whose stream is damaged in the middle is
# reported as damaged, whatever the number of threads.
#
# parallel_test.sh SETUPKIT
set -uo pipefail
setupkit=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/setupkit-parallel.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

mkdir -p "$work/product/sub"
python3 - "$work" <<'PY'
import random, sys
w = sys.argv[1]
rnd = random.Random(13)
# Text-like and random stretches, so both stored and packed blocks occur.
parts = []
for i in range(40):
    if i % 3 == 0:
        parts.append(bytes(rnd.getrandbits(8) for _ in range(30000)))
    else:
        parts.append((b"line %d of the large file\r\n" % i) * 1500)
open(w + "/product/large.bin", "wb").write(b"".join(parts))
open(w + "/product/a.txt", "wb").write(b"small\r\n" * 10)
open(w + "/product/sub/b.dat", "wb").write(bytes(range(256)) * 300)
PY
root=$(cd "$(dirname "$0")/../../.." && pwd)
python3 "$root/tests/tools/pack/fake_program.py" "$work/stub.exe" setup
python3 "$root/tests/tools/pack/fake_program.py" "$work/uninstall.exe" uninstaller
cat >"$work/setup.toml" <<TOML
[product]
name = "parallel"
version = "1"
install_dir = 'C:\\parallel'
[files]
source = "$work/product"
[times]
all = 2024-01-01T00:00:00Z
TOML
"$setupkit" build "$work/setup.toml" -o "$work/setup.exe" --stub "$work/stub.exe" \
  --uninstaller "$work/uninstall.exe" --quiet 2>/dev/null || { echo "FAIL: build"; exit 1; }

for j in 1 2 3; do
  "$setupkit" extract "$work/setup.exe" -d "$work/out$j" -q -j $j >"$work/out$j.log" 2>&1 ||
    fail "extract -j $j: exit $?: $(cat "$work/out$j.log")"
done
for j in 2 3; do
  diff -r "$work/out1" "$work/out$j" >/dev/null || fail "-j $j extracted other files than -j 1"
  for f in large.bin a.txt sub/b.dat; do
    [ "$(stat -c %Y "$work/out1/$f")" = "$(stat -c %Y "$work/out$j/$f")" ] || fail "-j $j: other time for $f"
  done
done
cmp -s "$work/product/large.bin" "$work/out2/large.bin" || fail "-j 2: large.bin differs from its source"

# Damage a block header in the middle of large.bin's stream: its packed-size
# field becomes 0, which no block may have.
python3 - "$work/setup.exe" "$work/damaged.exe" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
p = 258048
def u32(at): return struct.unpack_from("<I", b, at)[0]
for _ in range(6): p += 4 + u32(p)          # header strings
for _ in range(10): p += 4 + u32(p)         # page texts and pictures
groups = u32(p); p += 4
for g in range(groups):
    p += 4 + u32(p)                         # directory name
    files = u32(p); p += 4
    for f in range(files):
        n = u32(p); name = bytes(b[p + 4:p + 4 + n]); p += 4 + n + 48
        size = u32(p); p += 4
        if name == b"large.bin":
            heads, at = [], p
            while at < p + size:
                r, k = struct.unpack_from("<HH", b, at)
                heads.append(at)
                at += 4 + (k if r != k else (r or 65536))
            middle = heads[len(heads) // 2]
            struct.pack_into("<H", b, middle + 2, 0)
            if struct.unpack_from("<H", b, middle)[0] == 0: struct.pack_into("<H", b, middle, 1)
        p += size
# Without the integrity record (as from another writer), so that the damage
# is found by the decoder in whichever thread unpacks that block.
b[258048 - 56:258048] = bytes(56)
open(sys.argv[2], "wb").write(b)
PY
for j in 1 2; do
  "$setupkit" extract "$work/damaged.exe" -d "$work/dmg$j" -q -j $j >"$work/dmg$j.log" 2>&1
  rc=$?
  [ "$rc" = 3 ] || fail "damaged, -j $j: exit $rc, expected 3: $(cat "$work/dmg$j.log")"
  grep -q "large.bin" "$work/dmg$j.log" || fail "damaged, -j $j: large.bin not named: $(cat "$work/dmg$j.log")"
  cmp -s "$work/out1/a.txt" "$work/dmg$j/a.txt" || fail "damaged, -j $j: the sound files were not extracted"
  # A partial file must not pass for the stored one by its date.
  [ "$(stat -c %Y "$work/dmg$j/large.bin" 2>/dev/null)" != "$(stat -c %Y "$work/out1/large.bin")" ] ||
    fail "damaged, -j $j: the partial large.bin got the stored time"
done
[ $status = 0 ] && echo "ok"
exit $status
