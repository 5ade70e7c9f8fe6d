#!/usr/bin/env bash
# setupkit list / info / test / extract as a person runs them: expected
# outputs, exit codes and messages, on the fixture packages and on the
# malformed golden packages of golden/ (expected.tsv), and on hostile
# packages that try to write or delete outside the output folder.
#
# cli_test.sh SETUPKIT MAKE_FIXTURE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
setupkit=$1
make_fixture=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/setupkit-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# run NAME ARGS...: runs setupkit, keeps stdout, stderr and the exit code.
run() {
  local name=$1; shift
  "$setupkit" "$@" >"$work/$name.out" 2>"$work/$name.err"
  rc=$?
}

# 1. Malformed golden packages: exit code and message.
while IFS=$'\t' read -r file command code message; do
  case "$file" in '#'*|'') continue ;; esac
  args=("$command" "$here/golden/$file")
  [ "$command" = extract ] && args+=(-d "$work/golden-$file" -q)
  run golden "${args[@]}"
  [ "$rc" = "$code" ] || fail "$command $file: exit code $rc, expected $code ($(cat "$work/golden.err"))"
  if [ -n "$message" ] && ! grep -qF -- "$message" "$work/golden.err"; then
    fail "$command $file: no '$message' in: $(cat "$work/golden.err")"
  fi
  # Nothing ever crashes: sanitizers would print here.
  grep -q "runtime error\|AddressSanitizer" "$work/golden.err" && fail "$command $file: $(cat "$work/golden.err")"
done <"$here/golden/expected.tsv"

# 2. Outputs that must not change.
for case_ in "control-name.pkg list" "control-name.pkg list --json" "control-name.pkg info" \
            "damaged-file.pkg info --json" "stream-overrun.pkg list"; do
  set -- $case_
  file=$1 command=$2 json=${3:-}
  expected="$here/expected/${file%.pkg}.$command.${json:+json}"
  [ -n "$json" ] || expected="${expected}txt"
  run out "$command" $json "$here/golden/$file"
  diff -u "$expected" "$work/out.out" >"$work/diff" || fail "$command $json $file differs: $(cat "$work/diff")"
  if [ -n "$json" ]; then python3 -m json.tool "$work/out.out" >/dev/null || fail "$command $file: invalid JSON"; fi
done

# 3. The fixture packages.
fx="$work/fx"
for s in install damaged plain-good hostile-dotdot-dir hostile-dotdot-name hostile-slash-dotdot hostile-dots-spaces \
         hostile-absolute-dir hostile-absolute-name hostile-drive hostile-device hostile-device-dir \
         hostile-stream-colon hostile-bad-codepage hostile-copy-outside hostile-remove-outside \
         hostile-remove-absolute hostile-remove-self copy-missing-gone copy-missing-refused; do
  "$make_fixture" "$s" "$fx" || exit 1
done

run test-ok test "$fx/install.exe"
[ "$rc" = 0 ] || fail "test install: exit code $rc: $(cat "$work/test-ok.err")"
grep -q "ok: 10 page streams, 13 files and the uninstaller, 160035 bytes unpacked" "$work/test-ok.out" ||
  fail "test install: $(cat "$work/test-ok.out")"
run test-bad test "$fx/damaged.exe"
[ "$rc" = 3 ] && grep -q "file 'bad.bin' is damaged" "$work/test-bad.err" || fail "test damaged: $rc $(cat "$work/test-bad.err")"

run list list --json "$fx/install.exe"
python3 - "$work/list.out" <<'PY' || fail "list --json install"
import json, sys
d = json.load(open(sys.argv[1]))
paths = {f["path"]: f for g in d["groups"] for f in g["files"]}
assert d["product"] == "演示产品" and d["version"] == "1.0 版", d["product"]
assert d["files"] == 13 and d["size"] == 155033, (d["files"], d["size"])
assert paths["big.bin"]["size"] == 150000
assert paths["数据\\嘰\\行情.dat"]["written"] == "2021-03-04T05:06:15.890Z"
assert paths["empty.dat"]["size"] == 0 and paths["empty.dat"]["packed"] == 0
assert [g["directory"] for g in d["groups"]][3] == "emptygroup"
PY
run info info --json "$fx/install.exe"
python3 - "$work/info.out" <<'PY' || fail "info --json install"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["installDir"] == "C:\\Program Files\\演示"
assert d["programGroup"] == "演示程序"
assert [s["location"] for s in d["shortcuts"]] == ["desktop", "programs", "none", "programs", "programs"]
assert [s["locationCode"] for s in d["shortcuts"]] == [0, 1, 5, 1, 1]
assert [r["applied"] for r in d["copyRules"]] == [True, False, True]
assert not [r["path"] for r in d["removals"] if r["refused"]]
assert d["uninstaller"]["size"] == 5002 and d["uninstaller"]["name"] == "卸载.exe"
PY

# Plain extraction: every file with its bytes and times, nothing else.
run extract extract "$fx/install.exe" -d "$work/plain/out"
[ "$rc" = 0 ] || fail "extract: exit code $rc: $(cat "$work/extract.err")"
grep -q "^13 files extracted into" "$work/extract.out" || fail "extract: $(cat "$work/extract.out")"
python3 "$here/check_tree.py" "$work/plain/out" "$fx/install.expect" || fail "extract: tree differs"
diff -r "$work/plain/out" "$fx/install.expect/files" >/dev/null || fail "extract: extra or missing entries"

# With the uninstaller: the image and the trailer, links under the symbolic
# special folders.
trailer=$(python3 - <<'PY'
import struct
c = lambda b: struct.pack("<I", len(b)) + b
g = lambda s: s.encode("gbk")
group = "<Programs>\\演示程序"
links = ["<Desktop>\\演示.lnk", group + "\\卸载演示.lnk", "", group + "\\Tool.lnk", group + "\\演示.lnk"]
t = c(g("演示产品")) + c(g("1.0 版")) + struct.pack("<I", 5) + b"".join(c(g(l)) for l in links) + c(g(group))
print(t.hex())
PY
)
run uninst extract "$fx/install.exe" -d "$work/uninst" --uninstaller -q
[ "$rc" = 0 ] || fail "extract --uninstaller: exit code $rc: $(cat "$work/uninst.err")"
[ ! -s "$work/uninst.out" ] || fail "--quiet printed: $(cat "$work/uninst.out")"
python3 "$here/check_tree.py" "$work/uninst" "$fx/install.expect" --uninstaller "$trailer" || fail "extract --uninstaller"

# As an installation: copies and removals (what would leave the folder is
# refused whole, see the hostile packages below).
mkdir -p "$work/asinst/out/old/extra"
run asinst extract "$fx/install.exe" -d "$work/asinst/out" --as-install
[ "$rc" = 0 ] || fail "--as-install: exit code $rc: $(cat "$work/asinst.err")"
grep -qF 'shortcut <Programs>\演示程序\Tool.lnk -> C:\Program Files\演示\bin\tool.exe (in C:\Program Files\演示\bin, icon C:\Program Files\演示\demo.exe)' \
  "$work/asinst.out" || fail "--as-install: shortcut not listed: $(cat "$work/asinst.out")"
python3 "$here/check_tree.py" "$work/asinst/out" "$fx/install.expect" --uninstaller "$trailer" \
  --skip old/y.tmp --skip old/sub/x.tmp --skip cache/tmp/t.dat --skip b.ini --skip a.ini || fail "--as-install tree"
cmp -s "$work/asinst/out/b.ini" "$fx/install.expect/files/a.ini" || fail "--as-install: b.ini is not a copy of a.ini"
[ ! -e "$work/asinst/out/c.ini" ] || fail "--as-install: a rule with a variant was applied"
[ "$(cat "$work/asinst/out/y-saved.tmp")" = y ] || fail "--as-install: y-saved.tmp"
[ ! -e "$work/asinst/out/old" ] && [ ! -e "$work/asinst/out/cache/tmp" ] && [ ! -e "$work/asinst/out/emptydir" ] ||
  fail "--as-install: removal list not applied"
[ -f "$work/asinst/out/keep/k.txt" ] && [ -d "$work/asinst/out/cache" ] || fail "--as-install: removed too much"

# 4. Hostile packages: refused with a message, exit 3, nothing outside the
#    folder; the good file beside the bad entry is still extracted.
while IFS='|' read -r scenario whole message; do
  base="$work/h-$scenario"
  mkdir -p "$base/victim"
  echo precious >"$base/victim/precious"
  run hostile extract "$fx/$scenario.exe" -d "$base/out" --as-install -q
  [ "$rc" = 3 ] || fail "$scenario: exit code $rc"
  grep -qF -- "$message" "$work/hostile.err" || fail "$scenario: no '$message' in $(cat "$work/hostile.err")"
  [ "$(ls "$base/victim")" = precious ] && [ "$(cat "$base/victim/precious")" = precious ] ||
    fail "$scenario: touched the victim folder"
  if [ "$whole" = whole ]; then
    # A bad name refuses the whole package before the folder is made.
    [ "$(ls "$base")" = victim ] || fail "$scenario: wrote something: $(ls -R "$base")"
    grep -qF -- "nothing was extracted" "$work/hostile.err" || fail "$scenario: $(cat "$work/hostile.err")"
  else
    [ "$(ls "$base")" = "$(printf 'out\nvictim')" ] || fail "$scenario: wrote outside the folder: $(ls "$base")"
    [ "$(cat "$base/out/good/fine.txt" 2>/dev/null)" = fine ] || fail "$scenario: the good file is missing"
  fi
done <<'EOF'
hostile-dotdot-dir|whole|directory '..\escape': refused: '..' component leaves the folder
hostile-dotdot-name|whole|file '..\..\escape.txt': refused: '..' component leaves the folder
hostile-slash-dotdot|whole|file 'a\b/../../../escape.txt': refused: '..' component leaves the folder
hostile-dots-spaces|whole|directory '.. ': refused: '..' component leaves the folder
hostile-absolute-dir|whole|directory '\tmp': refused: absolute path
hostile-absolute-name|whole|file '/tmp/x.txt': refused: absolute path
hostile-drive|whole|directory 'C:\Windows': refused: drive path
hostile-device|whole|file 'nul.txt': refused: device name
hostile-device-dir|whole|directory 'com1': refused: device name
hostile-stream-colon|whole|file 'file.txt:hidden': refused: colon (drive or alternate data stream)
hostile-bad-codepage|file|file '\xFF\xFF.txt': refused: a name that is not code page 936 text
hostile-copy-outside|whole|copy destination '..\copied.txt': refused: '..' component leaves the folder
hostile-remove-outside|whole|removal '..\victim': refused: '..' component leaves the folder
hostile-remove-absolute|whole|removal '\victim': refused: absolute path
hostile-remove-self|whole|removal '.\.': refused: names the installation directory itself
EOF

# A link planted in the folder before: never written through.
base="$work/planted"
mkdir -p "$base/victim" "$base/out"
ln -s ../victim "$base/out/good"
run planted extract "$fx/plain-good.exe" -d "$base/out" -q
[ "$rc" = 3 ] || fail "planted link: exit code $rc"
grep -qF "'good' is a symbolic link; it is not followed" "$work/planted.err" || fail "planted: $(cat "$work/planted.err")"
[ -z "$(ls "$base/victim")" ] || fail "planted link: wrote through it"

# A copy rule whose source is missing fails on this system: exit 1, whatever
# words its source name holds.
for name in gone refused; do
  run "missing-$name" extract "$fx/copy-missing-$name.exe" -d "$work/missing-$name" --as-install -q
  [ "$rc" = 1 ] || fail "copy of missing $name.ini: exit code $rc: $(cat "$work/missing-$name.err")"
  grep -qF "copy of '$name.ini' failed" "$work/missing-$name.err" || fail "missing $name.ini: $(cat "$work/missing-$name.err")"
  grep -q "(0 refused, 0 damaged, 1 other)" "$work/missing-$name.err" || fail "missing $name.ini: $(cat "$work/missing-$name.err")"
done

# 5. Damage anywhere: bytes of the package changed or cut at many places
#    (the same places every run). Every command ends with 0, 1 or 3 and
#    says why; nothing crashes and nothing lands outside the folder.
python3 - "$fx/install.exe" "$work/mut" <<'PY'
import os, random, sys
data = open(sys.argv[1], "rb").read()
os.makedirs(sys.argv[2], exist_ok=True)
rng = random.Random(4)
start = 258048
for k in range(40):
    d = bytearray(data)
    if k % 4 == 3:
        d = d[: rng.randrange(start, len(d))]
    else:
        # Half of them in the header strings and page streams at the front.
        end = start + 600 if k % 2 else len(d)
        for _ in range(1 + k % 5):
            d[rng.randrange(start, end)] = rng.randrange(256)
    open(os.path.join(sys.argv[2], f"m{k}.exe"), "wb").write(d)
PY
for m in "$work"/mut/m*.exe; do
  for command in list info test extract; do
    args=("$command" "$m")
    [ "$command" = extract ] && args+=(-d "$work/mut/box/out" --as-install -q)
    run mut "${args[@]}"
    case "$rc" in 0|1|3) ;; *) fail "$command $(basename "$m"): exit code $rc: $(head -3 "$work/mut.err")" ;; esac
    [ "$rc" = 0 ] || [ -s "$work/mut.err" ] || fail "$command $(basename "$m"): failed without a message"
  done
  [ ! -e "$work/mut/box" ] || [ "$(ls "$work/mut/box")" = out ] || fail "$(basename "$m"): wrote outside the folder"
  rm -rf "$work/mut/box"
done

# 5b. The integrity record: one changed byte anywhere in the package (here in
#     a stored block, which no stream check can see) is refused by test,
#     info and extract with exit code 3, and extract writes nothing. With
#     the record zeroed (another writer's package) the file is accepted
#     unchecked; signing (a certificate table after the package) is covered
#     natively.
python3 - "$fx/install.exe" "$work/rec" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
start, rec = 258048, 258048 - 56
assert d[rec:rec + 8] == b"SKPKGSUM", "no integrity record in the fixture"
bad = bytearray(d)
bad[start + (len(d) - start) // 2] ^= 0x20
none = bytearray(d)
none[rec:start] = bytes(56)
# The record's region damaged: a bit of the magic, garbage in all of it.
magic = bytearray(d)
magic[rec] ^= 0x01
garbage = bytearray(d)
garbage[rec:start] = bytes((i * 37 + 11) & 0xFF for i in range(56))
# A byte of the program before the record (one of its strings): the record
# covers it too.
program = bytearray(d)
program[0x4E] ^= 0x01
for name, data in (("bad", bad), ("none", none), ("magic", magic), ("garbage", garbage), ("program", program)):
    open(f"{sys.argv[2]}-{name}.exe", "wb").write(data)
PY
# extract checks the record after the loader with one thread and beside it
# with two: both ways are tried.
for command in test info extract-1 extract-2; do
  args=("${command%-*}" "$work/rec-bad.exe")
  [ "${command%-*}" = extract ] && args+=(-d "$work/rec-out" -q -j "${command#*-}")
  run rec "${args[@]}"
  [ "$rc" = 3 ] || fail "integrity $command: exit code $rc"
  grep -q "refused: damaged: the SHA-256 does not match the integrity record" "$work/rec.err" ||
    fail "integrity $command: $(cat "$work/rec.err")"
done
[ ! -e "$work/rec-out" ] || fail "integrity: extract wrote something from a damaged package"
run rec info "$work/rec-bad.exe"
grep -q "^integrity:      damaged" "$work/rec.out" || fail "integrity: info does not say damaged"
run rec info --json "$fx/install.exe"
grep -q '"integrity": "intact"' "$work/rec.out" || fail "integrity: info --json: $(tail -3 "$work/rec.out")"
# Neither zero nor a record: damage, not "unchecked".
for damage in magic garbage program; do
  for command in test extract; do
    args=("$command" "$work/rec-$damage.exe")
    [ "$command" = extract ] && args+=(-d "$work/rec-out" -q)
    run rec "${args[@]}"
    [ "$rc" = 3 ] && grep -q "refused: damaged" "$work/rec.err" ||
      fail "integrity $damage $command: exit code $rc: $(cat "$work/rec.err")"
  done
done
[ ! -e "$work/rec-out" ] || fail "integrity: extract wrote something from a damaged record"
run rec test "$work/rec-none.exe"
[ "$rc" = 0 ] && grep -q "integrity record: no integrity record (not checked)" "$work/rec.out" ||
  fail "no record: $rc $(cat "$work/rec.out" "$work/rec.err")"
run rec extract "$work/rec-none.exe" -d "$work/rec-none-out" -q
[ "$rc" = 0 ] && [ -f "$work/rec-none-out/big.bin" ] || fail "no record: extract: $rc $(cat "$work/rec.err")"

# 6. Progress on a terminal only; the usual errors.
script -qec "$setupkit extract $fx/install.exe -d $work/tty" /dev/null >"$work/tty.out" 2>&1
grep -q "extracting \[#*\] 100%" "$work/tty.out" || fail "no progress bar on a terminal: $(cat -v "$work/tty.out")"
run nofile list "$work/does-not-exist.exe"
[ "$rc" = 1 ] && grep -q "cannot open" "$work/nofile.err" || fail "missing file: $rc $(cat "$work/nofile.err")"
touch "$work/blocker"
run baddir extract "$fx/install.exe" -d "$work/blocker/out"
[ "$rc" = 1 ] && grep -q "cannot use" "$work/baddir.err" || fail "unusable folder: $rc $(cat "$work/baddir.err")"

[ $status = 0 ] && echo "setupkit CLI tests passed"
exit $status
