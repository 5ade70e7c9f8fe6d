#!/usr/bin/env bash
# Unattended installation and removal, checked from outside: the sample
# product packed with the 64-bit setup program and uninstaller, installed
# with /S into a directory with spaces and Chinese characters, then damaged,
# truncated, given unusable directories and bad switches, and removed again
# with the uninstaller's /S. Every case by its exit code, what is on disk and
# the log.
#
# setup_silent.sh SETUPKIT STUB UNINSTALLER OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=lib.sh
source "$root/tests/wine/lib.sh"
sample_test_begin "$@"
pack_sample "$out/setup.exe"

fail() { echo "FAIL: $*"; exit 1; }
sample_wine_start

# run EXPECTED ARGS...: runs the setup program, checks its exit code.
run() {
  local expected=$1; shift
  local rc=0
  (cd "$C" && "$WINE" "$@") >/dev/null 2>&1 || rc=$?
  [ "$rc" = "$expected" ] || fail "$* gave exit code $rc, expected $expected"
  echo "ok: exit code $rc: $*"
}

step "The silent installation"
dir='C:\My Apps\示例 行情'
linux_dir="$C/My Apps/示例 行情"
run 4 'C:\setup.exe' /S /ORDERBOARD=1 /font=2 '/LOG=C:\logs here\安装.log' "/D=$dir"
# The log's folder does not exist: that is a bad argument, and nothing is installed.
[ ! -e "$linux_dir" ] || fail "installed although the log could not be written"
mkdir -p "$C/logs here"
run 0 'C:\setup.exe' /S /ORDERBOARD=1 /font=2 '/LOG=C:\logs here\安装.log' "/D=$dir"
for f in readme.txt 行情.exe config/系统设置.ini config/系统设置.默认.ini data/quotes/sh600000.dat \
         help/使用说明.txt help/安装说明.txt skin/默认/logo.bmp 卸载.exe; do
  [ -f "$linux_dir/$f" ] || fail "$f not installed"
done
cmp "$root/examples/sample/files/readme.txt" "$linux_dir/readme.txt" || fail "readme.txt differs"
[ -f "$(wine_desktop)/示例行情.lnk" ] || fail "no desktop link"
[ -f "$(wine_programs)/示例行情/卸载示例行情.lnk" ] || fail "no uninstaller link in the program group"
python3 - "$linux_dir/Rur.ini" "$C/logs here/安装.log" "$(find "$root/examples/sample/files" -type f | wc -l)" <<'PY'
import configparser, sys
ini = configparser.ConfigParser()
ini.read(sys.argv[1])
assert ini["GENERALTRADE"]["ORDERBOARDTYPE"] == "1", dict(ini["GENERALTRADE"])
assert ini["QUOTFONT"]["STYLE"] == "2", dict(ini["QUOTFONT"])
raw = open(sys.argv[2], "rb").read()
assert raw.startswith(b"\xef\xbb\xbf"), "log without a byte-order mark"
lines = [l.split("\t") for l in raw[3:].decode("utf-8").splitlines()]
kinds = [l[0] for l in lines]
dir = "C:\\My Apps\\示例 行情"
assert ["directory", "ok", dir] in lines, lines[:4]
files = [l for l in lines if l[0] == "file"]
# every file of the sample folder, and the one added by the manifest
assert len(files) == int(sys.argv[3]) + 1 and all(l[1] == "ok" for l in files), files
for kind in ("group", "link", "copy", "removal", "uninstaller", "record", "registration", "settings"):
    assert kind in kinds, kind
assert ["settings", "ok", dir + "\\Rur.ini", "ORDERBOARDTYPE=1 STYLE=2"] in lines
assert not [l for l in lines if l[1] in ("FAILED", "REFUSED")], "failures logged"
assert lines[-1][0] == "total" and lines[-1][2] == "exit code 0", lines[-1]
print("ok: Rur.ini and the log (%d lines)" % len(lines))
PY

# The convention of installation scripts: /D= unquoted, with spaces, last;
# defaults for the choices; an existing folder that holds something.
mkdir -p "$C/Other Dir/行情" && echo old > "$C/Other Dir/行情/old.txt"
rc=0
(cd "$C" && "$WINE" cmd /c 'C:\setup.exe /S /LOG=C:\second.log /D=C:\Other Dir\行情' >/dev/null 2>&1) || rc=$?
[ "$rc" = 0 ] || fail "cmd /c setup.exe ... /D=C:\\Other Dir\\行情 gave $rc"
[ -f "$C/Other Dir/行情/行情.exe" ] && [ -f "$C/Other Dir/行情/old.txt" ] || fail "unquoted /D= not used"
python3 - "$C/Other Dir/行情/Rur.ini" "$C/second.log" <<'PY'
import configparser, sys
ini = configparser.ConfigParser()
ini.read(sys.argv[1])
assert ini["GENERALTRADE"]["ORDERBOARDTYPE"] == "0" and ini["QUOTFONT"]["STYLE"] == "1"
log = open(sys.argv[2], encoding="utf-8-sig").read()
assert "directory\tnote\tC:\\Other Dir\\行情\tnot empty" in log, log[:400]
print("ok: unquoted /D= through cmd, the wizard's defaults, a non-empty folder noted")
PY

step "Refused packages: nothing written"
python3 - "$out/setup.exe" "$C/damaged.exe" "$C/truncated.exe" "$C/program.exe" "$C/magic.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
damaged = bytearray(data)
damaged[258048 + (len(data) - 258048) // 2] ^= 0x40
open(sys.argv[2], "wb").write(damaged)
open(sys.argv[3], "wb").write(data[:len(data) - 1000])
program = bytearray(data)  # the setup program's own bytes: covered by the record
program[0x4E] ^= 0x01
open(sys.argv[4], "wb").write(program)
magic = bytearray(data)  # one bit of the record's magic: damage, not "no record"
magic[258048 - 56] ^= 0x01
open(sys.argv[5], "wb").write(magic)
PY
for bad in damaged truncated program magic; do
  run 3 "C:\\$bad.exe" /S "/LOG=C:\\$bad.log" '/D=C:\Refused\x'
  [ ! -e "$C/Refused" ] || fail "$bad package wrote something"
  grep -q $'package\tREFUSED' "$C/$bad.log" || fail "$bad: no refusal in the log"
  tail -n1 "$C/$bad.log" | grep -q 'exit code 3' || fail "$bad: last line"
done

step "Unusable directories and bad arguments: exit 4, nothing written"
echo file > "$C/afile"
for d in 'relative\dir' 'C:\' 'C:\windows' 'C:\afile\sub' 'Q:\nodrive\x' 'C:\bad|name'; do
  run 4 'C:\setup.exe' /S '/LOG=C:\dir.log' "/D=$d"
  grep -q $'directory\tREFUSED' "$C/dir.log" || fail "$d: no refusal in the log"
done
[ ! -d "$C/afile" ] || fail "a folder was made over a file"
# A folder that may not be created: access denied, in the system's words.
mkdir -p "$C/Locked"
if deny_writes "$C/Locked"; then
  run 4 'C:\setup.exe' /S '/LOG=C:\dir.log' '/D=C:\Locked\x\y'
  [ -z "$(ls -A "$C/Locked")" ] || fail "left in a folder that denies creation: $(ls -A "$C/Locked")"
  python3 - "$C/dir.log" <<'PY' || fail "access denied not in the log: $(cat "$C/dir.log")"
import sys
log = [l.split("\t") for l in open(sys.argv[1], encoding="utf-8-sig").read().splitlines()]
line = [l for l in log if l[0] == "directory"]
assert len(line) == 1 and line[0][1:3] == ["REFUSED", "C:\\Locked\\x\\y"], line
why = line[0][3]
assert why.startswith("无法创建这个文件夹：") and any(w in why for w in ("访问被拒绝", "拒绝访问", "ccess denied", "ccess is denied")), why
print("ok: refused:", why)
PY
else
  echo "skipped: no way here to make a folder that denies new entries"
fi
for args in '/FONT=3' '/ORDERBOARD=2' '/bogus' '/S /S'; do
  # shellcheck disable=SC2086
  run 4 'C:\setup.exe' /S '/LOG=C:\args.log' $args
  grep -q $'arguments\tREFUSED' "$C/args.log" || fail "$args: not in the log"
done

step "Silent removal"
echo mine > "$linux_dir/mine.txt"
run 0 "$dir\\卸载.exe" /S '/LOG=C:\uninstall.log'
[ ! -e "$(wine_desktop)/示例行情.lnk" ] || fail "desktop link left"
[ ! -e "$(wine_programs)/示例行情" ] || fail "program group left"
# Its own file goes a moment later, from its copy in the temporary folder.
wait_for 30 bash -c '[ "$(ls -A "$1")" = mine.txt ]' _ "$linux_dir" ||
  fail "left after uninstalling: $(ls -A "$linux_dir")"
# One line per removal, checked against what the installation's log says it made.
python3 - "$C/logs here/安装.log" "$C/uninstall.log" <<'PY' || fail "uninstall log: $(cat "$C/uninstall.log")"
import sys
def read(path):
    raw = open(path, "rb").read()
    assert raw.startswith(b"\xef\xbb\xbf"), path + ": no byte-order mark"
    return [l.split("\t") for l in raw[3:].decode("utf-8").splitlines()]
made, log = read(sys.argv[1]), read(sys.argv[2])
d = "C:\\My Apps\\示例 行情"
assert all(len(l) >= 3 and l[1] in ("ok", "FAILED", "REFUSED", "note") for l in log[:-1]), log
assert not [l for l in log if l[1] in ("FAILED", "REFUSED")], "failures logged"
def has(kind, result, path):
    assert [l for l in log if l[:3] == [kind, result, path]], (kind, result, path)
for l in made:
    if l[1] != "ok":
        continue
    if l[0] in ("file", "copy", "link", "group"):
        has(l[0], "ok", l[2])
    elif l[0] == "directory" and l[2] != d:
        has("folder", "ok", l[2])
# Folders between the directory and its files' folders go too.
for sub in ("data", "skin"):
    has("folder", "ok", d + "\\" + sub)
has("settings", "ok", d + "\\Rur.ini")
# The running program, its record and the directory are its copy's to remove.
for kind, path in (("uninstaller", d + "\\卸载.exe"), ("record", d + "\\Install.rec"), ("folder", d)):
    has(kind, "note", path)
has("kept", "note", d + "\\mine.txt")
assert [l for l in log if l[0] == "registration"], "no registration line"
ok = sum(1 for l in log if l[1] == "ok")
assert log[-1] == ["total", "%d ok, 0 failed" % ok, "exit code 0"], log[-1]
print("ok: the uninstaller's log (%d lines)" % len(log))
PY
# Files it may not delete (their folder refuses changes): exit code 2, and
# each failure in the log with the system's reason.
run 0 'C:\setup.exe' /S '/D=C:\Stuck'
if deny_writes "$C/Stuck/help"; then
  run 2 'C:\Stuck\卸载.exe' /S '/LOG=C:\stuck.log'
  [ -f "$C/Stuck/help/使用说明.txt" ] || fail "a file of the locked folder is gone"
  [ ! -e "$C/Stuck/readme.txt" ] || fail "readme.txt left although it could be removed"
  python3 - "$C/stuck.log" <<'PY' || fail "stuck uninstall log: $(cat "$C/stuck.log")"
import re, sys
log = [l.split("\t") for l in open(sys.argv[1], encoding="utf-8-sig").read().splitlines()]
failed = [l for l in log if l[1] == "FAILED"]
paths = sorted(l[2] for l in failed)
assert paths == ["C:\\Stuck\\help\\使用说明.txt", "C:\\Stuck\\help\\安装说明.txt"], failed
assert all(l[0] == "file" and len(l) == 4 and l[3] for l in failed), failed
assert not [l for l in log if l[0] == "kept"], "failed files named as kept"
assert ["folder", "note", "C:\\Stuck\\help", "kept: not empty"] in log, [l for l in log if l[0] == "folder"]
assert [l for l in log if l[0] == "registration" and l[1] == "ok" and re.search(r"\\Uninstall\\示例行情_[0-9A-F]{8}$", l[2])], \
    [l for l in log if l[0] == "registration"]
ok = sum(1 for l in log if l[1] == "ok")
assert log[-1] == ["total", "%d ok, 2 failed" % ok, "exit code 2"], log[-1]
print("ok: failed removals logged with their reason:", failed[0][3])
PY
else
  echo "skipped: no way here to make a folder refuse changes"
fi

# Without its install record the uninstaller removes nothing silently.
run 0 'C:\setup.exe' /S '/D=C:\NoRecord'
rm "$C/NoRecord/Install.rec"
run 3 'C:\NoRecord\卸载.exe' /S
[ -f "$C/NoRecord/行情.exe" ] || fail "removed without a record"

step "A start with the program's path unquoted"
# A launcher that passes the path unquoted with spaces (CreateProcess with
# lpApplicationName): the path is not taken for arguments.
mkdir -p "$C/Setup Dir"
cp "$out/setup.exe" "$C/Setup Dir/setup.exe"
# The launcher is built for the setup program's own machine: the 32-bit guest's
# Wine runs no 64-bit programs, and the 64-bit twin's Wine no 32-bit ones.
launcher_gcc=x86_64-w64-mingw32-gcc
if x86_64-w64-mingw32-objdump -f "$out/setup.exe" 2>/dev/null | grep 'pei-i386' >/dev/null; then
  launcher_gcc=i686-w64-mingw32-gcc
fi
if command -v "$launcher_gcc" >/dev/null; then
  cat >"$WINE_TMP/launch.c" <<'C'
#include <windows.h>
/* launch APP LINE: starts APP with exactly LINE as its command line. */
int wmain(int argc, wchar_t** argv) {
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi;
  DWORD code = 99;
  if (argc != 3 || !CreateProcessW(argv[1], argv[2], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return 98;
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &code);
  return (int)code;
}
C
  "$launcher_gcc" -municode -O1 -o "$C/launch.exe" "$WINE_TMP/launch.c" || fail "the launcher did not build"
  run 0 'C:\launch.exe' 'C:\Setup Dir\setup.exe' 'C:\Setup Dir\setup.exe /S /LOG=C:\unquoted.log /D=C:\Unquoted Start'
  [ -f "$C/Unquoted Start/行情.exe" ] || fail "the unquoted start installed nothing"
else
  echo "skipped: no $launcher_gcc for the launcher"
fi
echo "PASS"
