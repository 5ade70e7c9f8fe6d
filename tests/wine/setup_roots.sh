#!/usr/bin/env bash
# Installations right below a drive's root, where products of this kind
# often go (C:\Name, a second drive's D:\Name), beside one two levels down:
# the sample product installed and removed whole with /S, and at C:\ also
# through the wizard and the uninstaller's question, each checked by its exit
# codes, its logs and by nothing left. Then the part the uninstaller's copy
# in the temporary folder plays: what it finds it cannot remove counts in the
# exit code before the first run ends (a record held open), and what fails
# after that is added to the log (a folder whose parent refuses changes).
#
# setup_roots.sh SETUPKIT STUB UNINSTALLER OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=lib.sh
source "$root/tests/wine/lib.sh"
# shellcheck source=setup_walk.sh
source "$root/tests/wine/setup_walk.sh"
sample_test_begin "$@"
pack_sample "$out/setup.exe"
# The same product whose default directory is right below C:\, for the wizard.
cp -r "$root/examples/sample" "$out/sample"
sed -i "s|^install_dir = .*|install_dir = 'C:\\\\隐藏测试'|" "$out/sample/setup.toml"
"$setupkit" build "$out/sample/setup.toml" -o "$out/setup-root.exe" --stub "$stub" --uninstaller "$uninstaller" \
  --quiet --strict

fail() { echo "FAIL: $*"; exit 1; }
sample_wine_start
cp "$out/setup-root.exe" "$C/setup-root.exe"
mkdir -p "$C/logs"
# A second drive: D: is a folder outside the prefix's drive C.
mkdir -p "$WINE_TMP/drive_d"
ln -s "$WINE_TMP/drive_d" "$WINEPREFIX/dosdevices/d:"

# lin DIR: the Linux path of a Windows path on C: or D:.
lin() {
  local rest=${1:3}
  case ${1:0:1} in
    C) echo "$C/${rest//\\//}" ;;
    D) echo "$WINE_TMP/drive_d/${rest//\\//}" ;;
  esac
}

# run EXPECTED ARGS...: runs a program, checks its exit code.
run() {
  local expected=$1; shift
  local rc=0
  (cd "$C" && "$WINE" "$@") >/dev/null 2>&1 || rc=$?
  [ "$rc" = "$expected" ] || fail "$* gave exit code $rc, expected $expected"
  echo "ok: exit code $rc: $*"
}

# A copy of the uninstaller (卸载-PID-N.exe, its name in UTF-8 or code page
# 936 on the command line) runs in this prefix.
copy_running() {
  local p
  for p in /proc/[0-9]*; do
    grep -qaF "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null || continue
    tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -a -e '卸载-' -e $'\xd0\xb6\xd4\xd8-' >/dev/null && return 0
  done
  return 1
}
copies_done() { ! copy_running; }
gone() { [ ! -e "$1" ]; }

# check_log LOG DIR CASE: the uninstaller's log, read once its copy has
# ended. CASE: removed (nothing failed, the three entries left to the copy
# announced, nothing added by it), held (the record failed before the first
# run ended, exit code 2, nothing added), late (the folder failed in the copy:
# its line and totals after the first run's), wizard (the first run handed
# over; the copy's whole removal follows).
check_log() {
  python3 - "$@" <<'PY' || fail "$1: $(cat "$1")"
import sys
path, d, case = sys.argv[1:4]
raw = open(path, "rb").read()
assert raw.startswith(b"\xef\xbb\xbf"), "no byte-order mark"
log = [l.split("\t") for l in raw[3:].decode("utf-8").splitlines()]
totals = [i for i, l in enumerate(log) if l[0] == "total"]
bad = [l for l in log if len(l) > 1 and l[1] in ("FAILED", "REFUSED")]
assert all(len(l) >= 4 and l[3] for l in bad), "a failure without its reason"
def has(kind, result, path, reason=None):
    assert [l for l in log if l[:3] == [kind, result, path] and (reason is None or l[3] == reason)], \
        (kind, result, path, reason)
exe, rec = d + "\\卸载.exe", d + "\\Install.rec"
if case == "removed":
    assert not bad and totals == [len(log) - 1] and log[-1][2] == "exit code 0", log[-3:]
    has("uninstaller", "note", exe, "removed by its copy in the temporary folder once this program has ended")
    has("record", "note", rec, "removed by the uninstaller's copy once this program has ended")
    has("folder", "note", d, "removed by the uninstaller's copy once this program has ended")
    assert [l for l in log if l[:2] == ["registration", "ok"]], "no registration line"
elif case == "held":
    assert totals == [len(log) - 1] and log[-1][2] == "exit code 2", log[-3:]
    assert [l[:3] for l in bad] == [["record", "FAILED", rec]], bad
    has("folder", "note", d, "kept: not empty")
elif case == "late":
    # Announced as going (exit code 0), or already found unremovable (2):
    # either way the log's last word is the failure.
    assert log[-1][0] == "total" and log[-1][2] == "exit code 2", log[-3:]
    assert [l for l in bad if l[:3] == ["folder", "FAILED", d]], bad
    first = log[:totals[0] + 1]
    if first[-1][2] == "exit code 0":
        assert len(totals) == 2 and log[totals[0] + 1:-1] == [l for l in bad if l[0] == "folder"], log[totals[0]:]
elif case == "wizard":
    assert not bad and len(totals) == 2 and totals[1] == len(log) - 1, log
    assert log[totals[0]][2] == "exit code 0" and log[-1][2] == "exit code 0", (log[totals[0]], log[-1])
    has("uninstall", "note", d)
    copy = log[totals[0] + 1:]
    for kind, p in (("uninstaller", exe), ("record", rec), ("folder", d)):
        assert [l for l in copy if l[:3] == [kind, "ok", p]], (kind, p, copy)
print("ok: %s: %s (%d lines)" % (case, path, len(log)))
PY
}

step "/S, the table"
# the desktop link and the program group the sample makes
desktop_link="$(wine_desktop)/示例行情.lnk"
group="$(wine_programs)/示例行情"
n=0
for dir in 'C:\Name' 'C:\示例 行情' 'D:\Name' 'C:\软件\示例 行情'; do
  n=$((n + 1))
  d=$(lin "$dir")
  run 0 'C:\setup.exe' /S "/LOG=C:\\logs\\install-$n.log" "/D=$dir"
  for f in 行情.exe readme.txt config/系统设置.ini 卸载.exe Install.rec Rur.ini; do
    [ -f "$d/$f" ] || fail "$dir: $f not installed"
  done
  tail -n1 "$C/logs/install-$n.log" | grep -q $'\texit code 0' || fail "$dir: $(tail -n3 "$C/logs/install-$n.log")"
  key=$(grep -a $'^registration\tok\t' "$C/logs/install-$n.log" | cut -f3)
  [ -n "$key" ] || fail "$dir: no entry among the installed programs"
  run 0 "$dir\\卸载.exe" /S "/LOG=C:\\logs\\uninstall-$n.log"
  wait_for 30 gone "$d" || fail "$dir left after uninstalling: $(ls -A "$d")"
  wait_for 30 copies_done || fail "$dir: the uninstaller's copy did not end"
  [ ! -e "$desktop_link" ] && [ ! -e "$group" ] || fail "$dir: a link or the program group left"
  "$WINE" reg query "$key" >/dev/null 2>&1 && fail "$dir: the entry $key left"
  check_log "$C/logs/uninstall-$n.log" "$dir" removed
done
# What is above a folder two levels down stays, as it held the installation.
[ -d "$C/软件" ] || fail "C:\\软件 removed with the installation in it"

step "The wizard, at C:\\"
wdir='C:\隐藏测试'
wlin=$(lin "$wdir")
walk_start "$C/setup-root.exe" "$out/shots"
W=$(walk_window "^欢迎使用" 120) || fail "no welcome dialog"
TITLE=$(xdotool getwindowname "$W")
walk_settle "$W" || true
walk_key Return
walk_gone "$W" || fail "the welcome dialog stayed"
S=$(walk_window "$TITLE") || fail "no wizard"
walk_settle "$S" || true
prev=$(walk_shot 1-order-board)
for page in 2-font 3-directory; do
  walk_key Return
  walk_wait_change "$S" "$prev" || fail "the wizard did not move on to $page"
  walk_settle "$S" || true
  prev=$(walk_shot "$page")
done
walk_key Return
if box=$(walk_window "安装路径" 3); then walk_shot refused >/dev/null; fail "the directory page refused $wdir"; fi
walk_wait_change "$S" "$prev" || fail "the progress page did not appear"
wait_for 300 walk_next_enabled "$S" || fail "the installation did not finish"
if box=$(walk_window "安装失败" 3); then walk_shot failed >/dev/null; fail "the installation reported failures"; fi
walk_key Return
walk_gone "$S" || fail "Finish did not close the wizard"
walk_wait_exit 30 || fail "the setup program did not end"
[ "$WALK_RC" = 0 ] || fail "the wizard's installation gave exit code $WALK_RC"
[ -f "$wlin/行情.exe" ] && [ -f "$wlin/卸载.exe" ] && [ -f "$desktop_link" ] || fail "the wizard installed nothing into $wdir"
echo "ok: installed through the wizard into $wdir"
# Removed by the installed uninstaller with its question answered; the log
# holds the first run's hand-over and then its copy's removal.
(cd "$C" && "$WINE" "$wdir\\卸载.exe" '/LOG=C:\logs\wizard.log') >/dev/null 2>&1 &
first=$!
box=$(wine_window 120 '^卸载 ') || fail "no question from the uninstaller"
walk_settle "$box" || true
walk_shot 4-question >/dev/null
wine_keys "$box" Return
rc=0
wait "$first" || rc=$?
[ "$rc" = 0 ] || fail "the uninstaller's first run gave exit code $rc"
done_box=$(wine_window 120 '^卸载完成$') || { walk_shot 5-outcome >/dev/null; fail "the uninstaller did not report success"; }
walk_shot 5-done >/dev/null
wine_keys "$done_box" Return
wine_window_gone 60 "$done_box" '^卸载完成$' || fail "the closing message stayed"
wait_for 30 copies_done || fail "the uninstaller's copy did not end"
[ ! -e "$wlin" ] || fail "$wdir left after uninstalling: $(ls -A "$wlin")"
[ ! -e "$desktop_link" ] && [ ! -e "$group" ] || fail "a link or the program group left"
check_log "$C/logs/wizard.log" "$wdir" wizard

step "The copy's part of the exit code"
# A program that keeps the record open (no sharing for deletion) while the
# uninstaller runs: the copy finds that before the first run ends.
holder_gcc=x86_64-w64-mingw32-gcc
if x86_64-w64-mingw32-objdump -f "$out/setup.exe" 2>/dev/null | grep 'pei-i386' >/dev/null; then
  holder_gcc=i686-w64-mingw32-gcc
fi
if command -v "$holder_gcc" >/dev/null; then
  cat >"$WINE_TMP/hold.c" <<'C'
#include <windows.h>
/* hold PATH HELD RELEASE: keeps PATH open, shared for reading only, makes
   the file HELD, and waits (two minutes at most) until RELEASE exists. */
int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  HANDLE h = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  for (int i = 0; i < 1200 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  return 0;
}
C
  "$holder_gcc" -municode -O1 -o "$C/hold.exe" "$WINE_TMP/hold.c" || fail "the holder did not build"
  run 0 'C:\setup.exe' /S '/D=C:\Held'
  (cd "$C" && "$WINE" 'C:\hold.exe' 'C:\Held\Install.rec' 'C:\logs\held' 'C:\logs\release') >/dev/null 2>&1 &
  holder=$!
  wait_for 60 test -e "$C/logs/held" || fail "the record could not be held open"
  run 2 'C:\Held\卸载.exe' /S '/LOG=C:\logs\held.log'
  wait_for 30 gone "$C/Held/卸载.exe" || fail "the uninstaller's own file stayed"
  wait_for 30 copies_done || fail "the uninstaller's copy did not end"
  [ -f "$C/Held/Install.rec" ] || fail "the held record is gone"
  check_log "$C/logs/held.log" 'C:\Held' held
  touch "$C/logs/release"
  wait "$holder" || true
else
  echo "skipped: no $holder_gcc for the program that holds the record"
fi
# A folder whose parent refuses changes once the first run has ended: its
# removal fails in the copy, and the log says so after the first run's totals.
run 0 'C:\setup.exe' /S '/D=C:\软件\Stuck'
if deny_writes "$C/软件"; then
  rc=0
  (cd "$C" && "$WINE" 'C:\软件\Stuck\卸载.exe' /S '/LOG=C:\logs\late.log') >/dev/null 2>&1 || rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 2 ] || fail "the uninstaller gave exit code $rc"
  wait_for 30 gone "$C/软件/Stuck/卸载.exe" || fail "the uninstaller's own file stayed"
  wait_for 30 copies_done || fail "the uninstaller's copy did not end"
  [ -d "$C/软件/Stuck" ] || fail "the folder went although its parent refuses changes"
  check_log "$C/logs/late.log" 'C:\软件\Stuck' late
else
  echo "skipped: no way here to make a folder refuse changes"
fi
echo "PASS"
