#!/usr/bin/env bash
# Links planted in the way of an unattended installation (Unix symbolic
# links in the prefix: Wine shows a linked folder as a reparse point and a
# linked file as the file it points to). Nothing may be written outside the
# installation directory through them, and each one is reported.
#   1. /D= through a linked parent (C:\T2w -> C:\windows): refused as an
#      unusable directory (exit 4), nothing made.
#   2. A folder of the package planted as a link to a folder outside: its
#      files are refused (exit 2), the outside folder gets nothing.
#   3. Rur.ini and Install.rec planted as links to outside files: neither
#      outside file is written into (exit 2).
#
# setup_links.sh SETUPKIT STUB UNINSTALLER OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=lib.sh
source "$root/tests/wine/lib.sh"
sample_test_begin "$@"
pack_sample "$out/setup.exe"

fail() { echo "FAIL: $*"; exit 1; }
sample_wine_start

# run EXPECTED LOG ARGS...: runs setup.exe /S with a log, checks the exit code.
run() {
  local expected=$1 log=$2; shift 2
  local rc=0
  (cd "$C" && "$WINE" 'C:\setup.exe' /S "/LOG=C:\\$log" "$@") >/dev/null 2>&1 || rc=$?
  [ "$rc" = "$expected" ] || fail "$* gave exit code $rc, expected $expected; log: $(cat "$C/$log" 2>/dev/null)"
  echo "ok: exit code $rc: $*"
}
# a snapshot of a folder: every path with its size and content hash
snapshot() { (cd "$1" && find . -printf '%p %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }

step "1. /D= through a linked parent"
ln -s "$C/windows" "$C/T2w"
before=$(snapshot "$C/windows")
run 4 d.log '/D=C:\T2w\x'
[ ! -e "$C/windows/x" ] || fail "installed into C:\\windows\\x"
[ "$(snapshot "$C/windows")" = "$before" ] || fail "C:\\windows changed"
grep -q "链接" "$C/d.log" || fail "the log gives no reason: $(cat "$C/d.log")"

step "2. A package folder planted as a link to a folder outside"
mkdir -p "$C/Plant" "$C/outside2"
echo mine >"$C/outside2/mine.txt"
ln -s "$C/outside2" "$C/Plant/config"
before=$(snapshot "$C/outside2")
run 2 plant.log '/D=C:\Plant'
[ "$(snapshot "$C/outside2")" = "$before" ] || fail "written into the linked folder's target"
[ -f "$C/Plant/readme.txt" ] || fail "the other files were not installed"
grep -P '\tREFUSED\t|\tFAILED\t' "$C/plant.log" | grep 'config' >/dev/null || fail "the link is not reported: $(cat "$C/plant.log")"

step "3. Rur.ini and Install.rec planted as links to outside files"
mkdir -p "$C/Plant2" "$C/outside3"
printf '[mine]\r\nkeep=1\r\n' >"$C/outside3/report.doc"
printf 'not a record\n' >"$C/outside3/record.txt"
ln -s "$C/outside3/report.doc" "$C/Plant2/Rur.ini"
ln -s "$C/outside3/record.txt" "$C/Plant2/Install.rec"
before=$(snapshot "$C/outside3")
run 2 plant2.log '/D=C:\Plant2'
[ "$(snapshot "$C/outside3")" = "$before" ] || fail "written into an outside file through Rur.ini or Install.rec"
grep -P '^settings\t(FAILED|REFUSED)' "$C/plant2.log" >/dev/null || fail "Rur.ini not reported: $(cat "$C/plant2.log")"
grep -P '^record\t(FAILED|REFUSED)' "$C/plant2.log" >/dev/null || fail "Install.rec not reported: $(cat "$C/plant2.log")"
echo "ok"
