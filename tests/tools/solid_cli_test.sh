#!/usr/bin/env bash
# The solid form from the command line: `setupkit build --compression solid`
# (and the manifest key) against the classic form of the same product
# through list, info, test and extract; the same bytes whatever --jobs; and
# damaged solid packages refused by test and extract with exit 3, before the
# output folder is made.
#
# solid_cli_test.sh SETUPKIT SOURCE_DIR
set -uo pipefail
setupkit=$1
src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/setupkit-solid.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
fake="$src/tests/tools/pack/fake_program.py"

cd "$work" || exit 1
python3 "$fake" stub.exe setup
python3 "$fake" un.exe uninstaller 0x5A
mkdir -p files/bin files/empty-folder files/data
# Program-like files (a PE header, calls), text, an empty file, a larger file.
python3 - <<'EOF'
import os, random, struct
random.seed(4)
def program(n, machine=0x14C):
    b = bytearray(random.randrange(64) if random.randrange(7) else 0xE8 for _ in range(n))
    b[0:2] = b"MZ"; struct.pack_into("<I", b, 0x3C, 0x80); b[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", b, 0x84, machine)
    if machine == 0x8664:  # one code section from 0x400 to the end
        struct.pack_into("<HH", b, 0x86, 1, 0)
        struct.pack_into("<H", b, 0x94, 0xF0)
        b[0x188:0x190] = b".text\0\0\0"
        struct.pack_into("<IIII", b, 0x190, n - 0x400, 0x1000, n - 0x400, 0x400)
        struct.pack_into("<I", b, 0x1AC, 0x60000020)
    return bytes(b)
open("files/bin/app.exe", "wb").write(program(200000))
open("files/bin/lib.dll", "wb").write(program(120000))
# The same as x86-64 programs, which the branch filter would make larger.
os.makedirs("files64", exist_ok=True)
open("files64/app.exe", "wb").write(program(200000, 0x8664))
open("files/readme.txt", "w").write("solid\r\n" * 3000)
open("files/empty.txt", "w").close()
open("files/data/table.bin", "wb").write(bytes((i * 31) % 256 for i in range(300000)))
# A block repeated far back: a dictionary smaller than the encoder's misses it.
block = bytes(random.randrange(256) for _ in range(50000))
open("files/data/twice.bin", "wb").write(block + block)
EOF
cat >setup.toml <<'EOF'
[product]
name = "固实"
version = "1.0"
install_dir = 'C:\Solid'

[files]
source = "files"

[times]
all = 2024-05-06T07:08:09.123Z

[shortcuts]
group = "固实"

[[shortcuts.link]]
name = "卸载.lnk"
target = ""
location = "programs"
EOF
sed 's/^\[product\]/[package]\ncompression = "solid"\n\n[product]/' setup.toml >solid.toml

build() { "$setupkit" build "$@" --stub stub.exe --uninstaller un.exe -q; }
build setup.toml -o classic.exe || fail "classic build"
build setup.toml -o solid.exe --compression solid -j 1 || fail "solid build"
build setup.toml -o solid2.exe --compression solid -j 2 || fail "solid build, 2 jobs"
build solid.toml -o key.exe || fail "solid build by the manifest key"
build solid.toml -o back.exe --compression classic || fail "classic build over the manifest key"
cmp -s solid.exe solid2.exe || fail "the solid bytes depend on --jobs"
cmp -s solid.exe key.exe || fail "the manifest key does not give the solid form"
cmp -s classic.exe back.exe || fail "--compression classic does not win over the manifest key"
[ "$(stat -c %s solid.exe)" -lt "$(stat -c %s classic.exe)" ] || fail "the solid setup is not smaller"

# list, info and test name the form; extract gives the classic form's tree.
"$setupkit" info solid.exe >info.txt || fail "info solid"
grep -q "^form: *solid: one LZMA2 stream with the x86 branch filter, dictionary" info.txt || fail "info: $(cat info.txt)"
"$setupkit" info classic.exe | grep "^form: *classic" >/dev/null || fail "info classic names no form"
sed 's/^source = "files"/source = "files64"/' setup.toml >x64.toml
build x64.toml -o x64.exe --compression solid || fail "solid build of x86-64 programs"
"$setupkit" info x64.exe | grep "^form: *solid: one LZMA2 stream with the x86-64 operand filter on code ranges" >/dev/null ||
  fail "x86-64 programs: $("$setupkit" info x64.exe | grep form)"
rm -rf x64 && "$setupkit" extract x64.exe -d x64 -q || fail "extract x86-64 programs"
cmp -s x64/app.exe files64/app.exe || fail "the x86-64 program extracts changed"
"$setupkit" info --json solid.exe >info.json || fail "info --json solid"
python3 - info.json <<'EOF' || fail "info --json: $(cat info.json)"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["form"] == "solid" and j["solid"]["filter"] == "x86", j
assert j["solid"]["dictionary"] >= j["solid"]["size"] or j["solid"]["dictionary"] == 64 << 20, j
assert j["solid"]["features"] == [], j  # no pictures: version 2
EOF
"$setupkit" list --json solid.exe | python3 -c 'import json,sys; j=json.load(sys.stdin); assert j["form"]=="solid" and j["files"]==6, j' ||
  fail "list --json solid"
"$setupkit" test solid.exe >test.out 2>&1 || fail "test solid: $(cat test.out)"
for jobs in 1 3; do
  rm -rf c s
  "$setupkit" extract classic.exe -d c -q --as-install || fail "extract classic"
  "$setupkit" extract solid.exe -d s -q --as-install -j $jobs || fail "extract solid -j $jobs"
  diff -r c s >/dev/null || fail "solid -j $jobs extracts another tree: $(diff -r c s | head -5)"
  [ "$(find s -newermt 2024-05-06T07:08:10Z -type f | wc -l)" = 1 ] || fail "stored times (only the uninstaller is new)"
done
cmp -s s/卸载.exe c/卸载.exe || fail "the uninstaller differs"

# Damage: refused by test and extract, exit 3, no output folder.
size=$(stat -c %s solid.exe)
damage() {  # damage NAME: python code over bytearray b, the stream's offset in `at`
  local name=$1 code=$2
  python3 - solid.exe "$name.exe" "$code" <<'EOF'
import json, subprocess, sys
b = bytearray(open(sys.argv[1], "rb").read())
at = 258048
exec(sys.argv[3])
open(sys.argv[2], "wb").write(b)
EOF
}
offset=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["solid"]["offset"])' info.json)
stream="at = $offset"
damage changed "$stream; b[at + (len(b) - at) // 2] ^= 0x10"
damage cut "b = b[:len(b) - 100]"
damage cut-consistent "$stream; n = len(b) - at - 1; b = b[:-1]; b[258048 + 28:258048 + 36] = n.to_bytes(8, 'little')"
damage dictionary "b[258048 + 16:258048 + 20] = (4096).to_bytes(4, 'little')"
damage sizes "b[258048 + 20:258048 + 28] = (int.from_bytes(b[258048 + 20:258048 + 28], 'little') + 1).to_bytes(8, 'little')"
damage trailing "b += bytes(3)"
for name in changed cut cut-consistent dictionary sizes trailing; do
  for with in record without; do
    file=$name.exe
    if [ $with = without ]; then
      # The same damage with the integrity record cleared: the decoder must find it.
      python3 -c 'import sys; b=bytearray(open(sys.argv[1],"rb").read()); b[258048-56:258048]=bytes(56); open(sys.argv[2],"wb").write(b)' \
        "$name.exe" "$name-bare.exe"
      file=$name-bare.exe
    fi
    "$setupkit" test "$file" >t.out 2>t.err
    rc=$?
    [ $rc = 3 ] || fail "test $file: exit code $rc: $(cat t.err)"
    grep -q "refused\|damaged" t.err || fail "test $file: no clear message: $(cat t.err)"
    "$setupkit" extract "$file" -d "out-$file" -q >x.out 2>x.err
    rc=$?
    [ $rc = 3 ] || fail "extract $file: exit code $rc: $(cat x.err)"
    [ -e "out-$file" ] && fail "extract $file made its output folder"
    grep -q "AddressSanitizer\|runtime error" t.err x.err && fail "$file: $(cat t.err x.err)"
  done
done

# Message catalogs: found by their bytes (one without the .mo name, one of
# revision 1 left alone), the same bytes whatever --jobs, named by the
# build's last line and by info, given back exactly by extract and test.
mkdir -p mo/zh mo/de
python3 - <<'EOF'
import struct
def pjw(s):
    h = 0
    for c in s.split(b"\0")[0]:
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g: h ^= (g >> 24) ^ g
    return h
def mo(entries, revision=0):
    n = len(entries); s = max(3, n * 4 // 3) | 1
    while any(s % d == 0 for d in range(3, int(s ** 0.5) + 1, 2)): s += 2
    strings = 28 + 16 * n + 4 * s
    tables, blob = [], b""
    for text in [o for o, _ in entries] + [t for _, t in entries]:
        tables.append((len(text), strings + len(blob))); blob += text + b"\0"
    table = [0] * s
    for i, (o, _) in enumerate(entries):
        h = pjw(o); idx = h % s; step = 1 + h % (s - 2)
        while table[idx]: idx = (idx + step) % s
        table[idx] = i + 1
    head = struct.pack("<7I", 0x950412DE, revision, n, 28, 28 + 8 * n, s, 28 + 16 * n)
    return head + b"".join(struct.pack("<II", *t) for t in tables) + struct.pack(f"<{s}I", *table) + blob
def entries(k):
    return [(b"", b"Content-Type: text/plain; charset=UTF-8\n")] + [
        (b"message %d" % i, "消息 %d".encode() % i * (1 + i % 3)) for i in range(1, k)]
open("mo/zh/app.mo", "wb").write(mo(entries(400)))
open("mo/de/app.mo", "wb").write(mo(entries(90)))
open("mo/strings.dat", "wb").write(mo(entries(30)))
open("mo/old.mo", "wb").write(mo(entries(30), revision=1))
open("mo/readme.txt", "w").write("catalogs\n" * 500)
EOF
sed 's/^source = "files"/source = "mo"/' setup.toml >mo.toml
"$setupkit" build mo.toml --stub stub.exe --uninstaller un.exe -o mo1.exe --compression solid -j 1 2>mo.err ||
  fail "solid build of catalogs: $(cat mo.err)"
build mo.toml -o mo3.exe --compression solid -j 3 || fail "solid build of catalogs, 3 jobs"
cmp -s mo1.exe mo3.exe || fail "catalogs: the solid bytes depend on --jobs"
tail -1 mo.err | grep -q ", 3 message catalogs filtered$" || fail "catalogs: the build's last line: $(tail -1 mo.err)"
"$setupkit" info mo1.exe | grep "^features: *catalogs (3 message catalogs)$" >/dev/null ||
  fail "catalogs: info: $("$setupkit" info mo1.exe | tail -3)"
"$setupkit" info --json mo1.exe | python3 -c '
import json, sys
s = json.load(sys.stdin)["solid"]
assert s["version"] == 3 and s["features"] == ["catalogs"] and s["catalogs"] == 3, s' || fail "catalogs: info --json"
"$setupkit" info --json solid.exe | python3 -c '
import json, sys
s = json.load(sys.stdin)["solid"]
assert s["version"] == 2 and s["features"] == [] and s["catalogs"] == 0, s' || fail "no catalogs: still version 2"
"$setupkit" test mo1.exe >t.out 2>&1 || fail "catalogs: test: $(cat t.out)"
for jobs in 1 3; do
  rm -rf m
  "$setupkit" extract mo1.exe -d m -q -j $jobs || fail "catalogs: extract -j $jobs"
  diff -r mo m >/dev/null || fail "catalogs: extract -j $jobs gives other bytes: $(diff -r mo m | head -3)"
done

# The setup program's own uninstaller: behind a stub that carries un.exe, the
# solid package records it instead of holding it. extract --uninstaller takes
# it from the stub; from a bare package, or behind a stub that carries another
# one, it is refused with exit 3 before anything is written, while a plain
# extraction still works. The classic form holds the uninstaller as before.
python3 "$fake" own.exe setup 0 un.exe
python3 "$fake" other.exe uninstaller 0x5B
python3 "$fake" own-other.exe setup 0 other.exe
"$setupkit" build setup.toml -o own-solid.exe --compression solid --stub own.exe --uninstaller un.exe -q ||
  fail "solid build behind a stub with its own uninstaller"
"$setupkit" build setup.toml -o own-classic.exe --stub own.exe --uninstaller un.exe -q || fail "classic build, own stub"
"$setupkit" build setup.toml -o own-not.exe --compression solid --stub own.exe --uninstaller other.exe -q ||
  fail "solid build with another uninstaller"
unstreamed=$(( $(stat -c %s solid.exe) - $(stat -c %s own-solid.exe) ))
[ "$unstreamed" -gt 0 ] || fail "the package with the stub's own uninstaller is not smaller ($unstreamed)"
for f in own-solid own-not own-classic; do "$setupkit" info --json $f.exe >$f.json || fail "info $f"; done
python3 - <<'EOF2' || fail "info: $(cat own-solid.json own-not.json)"
import json
own, other, classic = (json.load(open(f + ".json")) for f in ("own-solid", "own-not", "own-classic"))
assert own["solid"]["features"] == ["own uninstaller"] and own["uninstaller"]["own"] is True, own
assert own["uninstaller"]["size"] == 1024, own
assert other["solid"]["features"] == [] and other["uninstaller"]["own"] is False, other
assert classic["form"] == "classic" and classic["uninstaller"]["packed"] > 0, classic
EOF2
"$setupkit" info own-solid.exe | grep "uninstaller: .*the setup program's own" >/dev/null || fail "info text names no own uninstaller"
"$setupkit" test own-solid.exe >t.out 2>&1 || fail "test own-solid: $(cat t.out)"
grep -q "the setup program's own, as recorded" t.out || fail "test does not check the own uninstaller: $(cat t.out)"
rm -rf own-x && "$setupkit" extract own-solid.exe -d own-x -q --uninstaller || fail "extract --uninstaller, own"
cmp -s -n 1024 own-x/卸载.exe un.exe || fail "the extracted uninstaller is not the stub's"
cmp -s -n 1024 own-x/卸载.exe other.exe && fail "the extracted uninstaller is the other one"
tail -c +258049 own-solid.exe >own-bare.pkg
# The stub exchanged for one that carries another uninstaller, the record
# cleared as another writer's package has none.
python3 - <<'EOF2'
d = bytearray(open("own-solid.exe", "rb").read())
stub = open("own-other.exe", "rb").read()
d[:258048] = stub + bytes(258048 - len(stub))
open("own-swapped.exe", "wb").write(d)
EOF2
for f in own-bare.pkg own-swapped.exe; do
  for how in --uninstaller --as-install; do
    rm -rf "out-$f"
    "$setupkit" extract "$f" -d "out-$f" -q $how >x.out 2>x.err
    rc=$?
    [ $rc = 3 ] || fail "extract $how $f: exit code $rc: $(cat x.err)"
    [ -e "out-$f" ] && fail "extract $how $f made its output folder"
  done
  rm -rf "out-$f"
  "$setupkit" extract "$f" -d "out-$f" -q || fail "plain extract of $f"
  "$setupkit" test "$f" >t.out 2>&1
  rc=$?
  want=0 && [ "$f" = own-swapped.exe ] && want=3
  [ $rc = $want ] || fail "test $f: exit code $rc, expected $want: $(cat t.out)"
  [ -e "out-$f/readme.txt" ] || fail "plain extract of $f wrote no files"
done
grep -q "not in this package" <("$setupkit" extract own-bare.pkg -d nowhere --uninstaller 2>&1) ||
  fail "the bare package's refusal does not say the uninstaller is not in it"
grep -q "another version of the setup program" <("$setupkit" extract own-swapped.exe -d nowhere --uninstaller 2>&1) ||
  fail "the swapped stub's refusal does not say so"

# A classic-only reader (the setup program's own loader) says why it refuses.
if [ -n "${READBACK:-}" ]; then
  "$READBACK" solid.exe >r.out 2>&1 && fail "readback accepted a solid package"
  grep -q "solid package" r.out || fail "readback: $(cat r.out)"
fi

exit $status
