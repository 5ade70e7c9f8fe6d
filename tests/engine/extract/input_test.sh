#!/usr/bin/env bash
# What setupkit list / extract say about inputs that are no setup executable,
# and about packages whose names cannot all be written: which exit code, which
# words, and that the rest is still extracted.
#
# input_test.sh SETUPKIT
set -uo pipefail
setupkit=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/setupkit-input.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# expect NAME CODE TEXT -- ARGS...: setupkit ARGS exits with CODE and says TEXT.
expect() {
  local name=$1 code=$2 text=$3; shift 4
  "$setupkit" "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  [ "$rc" = "$code" ] || fail "$name: exit code $rc, expected $code: $(cat "$work/err")"
  [ -z "$text" ] || grep -qF -- "$text" "$work/err" || fail "$name: no '$text' in: $(cat "$work/err")"
}

python3 - "$work" "$(dirname "$0")/../../tools/pack" <<'PY'
import random, struct, sys
work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import fake_program
u32 = lambda v: struct.pack("<I", v)
counted = lambda b: u32(len(b)) + b
def stored(c):
    return b"".join(struct.pack("<HH", len(c[i:i + 65536]) & 0xFFFF, len(c[i:i + 65536]) & 0xFFFF) + c[i:i + 65536]
                    for i in range(0, len(c), 65536))
stream = lambda d: u32(len(d)) + d
def t(y): return struct.pack("<8H", y, 1, 0, 1, 0, 0, 0, 0)
def package(groups, install_dir=b"C:\\Demo"):
    body = b"".join(counted(s) for s in (b"demo", b"1.0", b"", install_dir, b"", b"")) + stream(b"") * 10
    body += u32(len(groups))
    for name, files in groups:
        body += counted(name) + u32(len(files))
        for fname, data, year in files:
            body += counted(fname) + t(year) * 3 + stream(stored(data))
    return body + counted(b"") + u32(0) + u32(0) + u32(0) + stream(stored(b"MZ"))
def pe(size, image_end):
    b = bytearray(size)
    b[0:2] = b"MZ"; struct.pack_into("<I", b, 0x3C, 0x40); b[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HH", b, 0x44, 0x14C, 1); struct.pack_into("<H", b, 0x54, 224)
    struct.pack_into("<H", b, 0x58, 0x10B); struct.pack_into("<I", b, 0x58 + 60, 0x200)
    struct.pack_into("<I", b, 0x58 + 92, 16); sec = 0x58 + 224
    b[sec:sec + 8] = b".text\0\0\0"; struct.pack_into("<II", b, sec + 16, image_end - 0x200, 0x200)
    return bytes(b)
def write(name, data): open(f"{work}/{name}", "wb").write(data)
gbk = lambda s: s.encode("gbk")
write("short.exe", pe(4096, 4096))
write("long-image.exe", pe(300000, 300000))
write("no-package.exe", pe(258048, 4096))
write("text.txt", b"root:x:0:0:root:/root:/bin/bash\n" * 4)
# Another installer's setup file: a program with its own data behind it.
noise = random.Random(7)
write("other-installer.exe", pe(300000, 4096)[:4096] + bytes(noise.randrange(256) for _ in range(300000 - 4096)))
# A program of another origin with a sound package behind it (as another
# writer's setup program would be) is read; one marked as this system's
# setup program with its package damaged at the first field is damage.
behind = lambda program, body: program + bytes(258048 - len(program)) + body
sound = package([(b"", [(b"a.txt", b"a", 2020)])])
write("foreign-stub.exe", behind(fake_program.program("none"), sound))
write("ours-damaged.exe", behind(fake_program.program("setup"), u32(0xA0000000) + sound[4:]))
write("foreign-damaged.exe", behind(fake_program.program("none"), u32(0xA0000000) + sound[4:]))
write("names.pkg", package([
    (b"", [(b"data", b"file", 2020), (b"ok.txt", b"ok", 2020)]),
    (b"data", [(b"inner.txt", b"inner", 2020)]),
    (gbk("数据"), [(gbk("行情.dat"), b"q", 2020)]),
]))
# A file name holding a separator is no name: the whole package is refused.
write("slash.pkg", package([(b"", [(b"ok.txt", b"ok", 2020), (b"a/b.txt", b"slash", 2020)])]))
long_dir = b"C:\\" + b"d" * 120
write("long.pkg", package([(b"g" * 120, [(b"n" * 120, b"deep", 2020)])], long_dir))
write("split.pkg", package([(b"", [(b"top.txt", b"t", 2020)]),
                            (b"big", [(b"f%04d" % i, b"%d" % i, 2020) for i in range(512)]),
                            (b"big", [(b"f%04d" % i, b"%d" % i, 2020) for i in range(512, 515)]),
                            (b"empty", [])]))
write("times.pkg", package([(b"", [(b"old.txt", b"old", 1601), (b"far.txt", b"far", 30827)])]))
PY

# 1. Not a setup of this format (exit 4): said before any field of a package
#    is read. Damage behind this system's setup program stays damage (exit 3).
expect "missing" 1 "cannot open it" -- list "$work/none.exe"
expect "folder" 4 "not a setup of this format: it is a folder" -- list "$work"
expect "text file" 4 "not a setup of this format: it does not start with 'MZ', and as a package it would begin with a product name of 1953460082 bytes" -- info "$work/text.txt"
expect "short program" 4 "not a setup of this format: it has 4096 bytes, fewer than the 258048 that come before the package" -- list "$work/short.exe"
expect "long image" 4 "not a setup of this format: its program image runs to byte 300000, past byte 258048" -- test "$work/long-image.exe"
expect "no package" 4 "not a setup of this format: no package there: 0 bytes follow byte 258048" -- extract "$work/no-package.exe" -d "$work/x"
[ ! -e "$work/x" ] || fail "no package: the output folder was made"
for command in list info test; do
  expect "other installer $command" 4 "not a setup of this format: a Windows program, but what follows byte 258048 is no package of this format (it would begin with a product name of" -- $command "$work/other-installer.exe"
done
expect "foreign damaged" 4 "no package of this format" -- test "$work/foreign-damaged.exe"
expect "foreign stub" 0 "" -- list "$work/foreign-stub.exe"
expect "ours damaged" 3 "refused: product name is 2684354560 bytes long" -- test "$work/ours-damaged.exe"
# test --json: one object for every outcome, the exit code in it.
expect "json other" 4 "" -- test --json "$work/other-installer.exe"
python3 - "$work/out" <<'PY' || fail "test --json other: $(cat "$work/out")"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["result"] == "not a setup" and d["exitCode"] == 4 and d["form"] is None, d
assert d["message"].startswith("not a setup of this format: a Windows program"), d
PY
expect "json ours damaged" 3 "" -- test --json "$work/ours-damaged.exe"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["result"]=="refused" and d["exitCode"]==3, d' \
  "$work/out" || fail "test --json ours damaged: $(cat "$work/out")"
expect "json foreign stub" 0 "" -- test --json "$work/foreign-stub.exe"
python3 - "$work/out" <<'PY' || fail "test --json foreign stub: $(cat "$work/out")"
import json, sys
d = json.load(open(sys.argv[1]))
assert (d["result"], d["exitCode"], d["form"], d["files"], d["bytes"], d["damage"]) == ("ok", 0, "classic", 1, 3, None), d
assert d["integrity"] == "none" and d["uninstaller"] == "in the package", d
PY

# 2. Names the folder cannot take: refused (exit 3), the rest extracted,
#    totals that add up, paths shown under the folder and decoded once.
expect "names" 3 "$work/names/data: refused: the package also makes a folder of this name" -- extract "$work/names.pkg" -d "$work/names"
grep -qF "1 failure (1 refused, 0 damaged, 0 other)" "$work/err" || fail "names: totals: $(cat "$work/err")"
[ "$(cat "$work/names/ok.txt")" = ok ] && [ "$(cat "$work/names/data/inner.txt")" = inner ] &&
  [ "$(cat "$work/names/数据/行情.dat")" = q ] || fail "names: the sound files were not all extracted"
# A link planted where a folder of the package goes: its name appears once decoded.
mkdir -p "$work/planted" "$work/elsewhere"
ln -s ../elsewhere "$work/planted/数据"
expect "planted" 3 "'数据' is a symbolic link" -- extract "$work/names.pkg" -d "$work/planted" -q
[ -z "$(ls "$work/elsewhere")" ] || fail "planted: wrote through the link"

# A name no Windows folder can hold refuses the package before anything is written.
expect "slash" 3 "file 'a/b.txt': refused: the name of a file holds a folder separator" -- extract "$work/slash.pkg" -d "$work/slash"
grep -qF "nothing was extracted" "$work/err" || fail "slash: $(cat "$work/err")"
[ ! -e "$work/slash/ok.txt" ] || fail "slash: extracted a file of a refused package"

# 3. Long paths: only an installation has the 255-byte limit.
expect "long plain" 0 "" -- extract "$work/long.pkg" -d "$work/long" -q
[ "$(cat "$work/long/$(printf 'g%.0s' {1..120})/$(printf 'n%.0s' {1..120})")" = deep ] || fail "long: not extracted"
expect "long as install" 3 "its installed path would be 365 bytes; the setup program's paths hold at most 255" -- \
  extract "$work/long.pkg" -d "$work/long2" --as-install -q

# 4. A folder of more than 512 files is several groups of its name: one folder.
expect "split list" 0 "" -- list --json "$work/split.pkg"
python3 - "$work/out" <<'PY' || fail "split: list --json"
import json, sys
d = json.load(open(sys.argv[1]))
assert [(g["directory"], len(g["files"])) for g in d["groups"]] == [("", 1), ("big", 515), ("empty", 0)], d["groups"]
assert d["files"] == 516
PY
expect "split list text" 0 "" -- list "$work/split.pkg"
grep -q "^demo 1.0: 3 folders in 4 groups, 516 files" "$work/out" || fail "split: $(head -1 "$work/out")"
expect "split extract" 0 "" -- extract "$work/split.pkg" -d "$work/split"
[ "$(ls "$work/split/big" | wc -l)" = 515 ] && [ "$(cat "$work/split/big/f0514")" = 514 ] || fail "split: not one folder of 515"
grep -q "^516 files extracted" "$work/out" || fail "split: $(cat "$work/out")"

# 5. Stored times the output cannot hold: a warning, not a failure.
expect "times" 0 "" -- extract "$work/times.pkg" -d "$work/times" -q
probe="$work/probe"; touch -d '1601-01-01 00:00:00 UTC' "$probe"
if [ "$(date -u -r "$probe" +%Y)" != 1601 ]; then
  grep -qF "old.txt: warning: its stored write time 1601-01-01 00:00:00.000 is outside what the output's file system can hold" \
    "$work/err" || fail "times: no warning: $(cat "$work/err")"
else
  [ ! -s "$work/err" ] || fail "times: warned on a file system that holds them: $(cat "$work/err")"
fi

[ $status = 0 ] && echo "input and name checks passed"
exit $status
