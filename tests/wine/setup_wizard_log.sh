#!/usr/bin/env bash
# The wizard with the switches of unattended installation, under Wine:
#  - /D=DIR presets the directory page: Next right away installs into DIR;
#  - /LOG=FILE logs the wizard's installation: the directory, every file,
#    links, uninstaller, settings, and the totals with exit code 0;
#  - a folder that cannot be created because access is denied is refused on
#    the directory page, with the system's reason (in the log), and nothing
#    is left behind; the wizard closed then ends with exit code 1, logged.
#
#   setup_wizard_log.sh STUB FIXTURE OUT SETUPKIT UNINSTALLER
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
HERE=$(cd "$(dirname "$0")" && pwd)
STUB=$1 FIXTURE=$2 OUT=$3 UNINSTALLER=${5:-}
source "$HERE/lib.sh"
source "$HERE/setup_walk.sh"
walk_test_begin "$STUB" "$OUT"
uninstaller=()
[ -f "$UNINSTALLER" ] && uninstaller=(--uninstaller "$UNINSTALLER")
"$FIXTURE" --stub "$STUB" -o "$OUT/setup-log.exe" --expect "$OUT/expect.json" "${uninstaller[@]}"

wine_start
C="$WINEPREFIX/drive_c"
TITLE="欢迎使用演示产品 2.5 "
PAGE_SPOT=(200 40)
PROGRESS_COLOUR="245 245 190"
# Not the package's default directory; with a space, Chinese, and not there yet.
INSTALL_DIR='C:\Wizard Dir\演示 目录'

step "/D= and /LOG= with the wizard"
walk_to_directory "$OUT/setup-log.exe" '/LOG=C:\wizard.log' "/D=$INSTALL_DIR"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 01-directory-preset >/dev/null
# Next as it stands: the installation goes where the page says.
walk_key Return
walk_wait_colour "$S" "${PAGE_SPOT[@]}" "$PROGRESS_COLOUR" || fail "no progress page (a question about $INSTALL_DIR?)"
wait_for 120 walk_next_enabled "$S" || fail "Finish never became available"
walk_shot 02-done >/dev/null
walk_key Return
walk_gone "$S" || fail "Finish did not close the wizard"
walk_wait_exit || fail "the setup program did not end"
[ "$WALK_RC" = 0 ] || fail "the setup program ended with $WALK_RC"
[ ! -e "$C/演示软件" ] || fail "installed into the package's default directory, not the one of /D="
python3 "$HERE/../support/check_install.py" "$OUT/expect.json" "$WINEPREFIX" "$INSTALL_DIR" 0 1 || fail "installation"
python3 - "$C/wizard.log" "$INSTALL_DIR" "$OUT/expect.json" <<'PY' || fail "the wizard's log"
import json, sys
raw = open(sys.argv[1], "rb").read()
assert raw.startswith(b"\xef\xbb\xbf"), "no byte-order mark"
lines = [l.split("\t") for l in raw[3:].decode("utf-8").splitlines()]
d = sys.argv[2]
assert ["directory", "ok", d] in lines, lines[:6]
files = [l for l in lines if l[0] == "file"]
assert files and all(l[1] == "ok" and l[2].startswith(d + "\\") for l in files), files
for kind in ("link", "uninstaller", "record", "registration"):
    assert any(l[0] == kind and l[1] == "ok" for l in lines), kind
assert ["settings", "ok", d + "\\Rur.ini", "ORDERBOARDTYPE=0 STYLE=1"] in lines, [l for l in lines if l[0] == "settings"]
assert not [l for l in lines if l[1] in ("FAILED", "REFUSED")], "failures logged"
ok = sum(1 for l in lines if l[1] == "ok")
assert lines[-1] == ["total", "%d ok, 0 failed" % ok, "exit code 0"], lines[-1]
print("ok: the wizard's log, %d lines, %d files" % (len(lines), len(files)))
PY

step "a folder that may not be created: refused with the reason, nothing left"
mkdir -p "$C/Locked"
if ! deny_writes "$C/Locked"; then
  echo "skipped: no way here to make a folder that denies new entries"
else
  walk_to_directory "$OUT/setup-log.exe" '/LOG=C:\denied.log'
  walk_key Home shift+End BackSpace
  walk_type 'C:\Locked\Demo\Sub'
  walk_key Return
  walk_answer_box "安装路径" 30 03-access-denied Return "refusal of a folder that cannot be created"
  walk_wait_colour "$S" "${PAGE_SPOT[@]}" "235 210 240" 5 || fail "the wizard left the directory page"
  [ -z "$(ls -A "$C/Locked")" ] || fail "left behind: $(ls -A "$C/Locked")"
  # Wine's drop-down list hands Alt+F4 to its hidden list; the edit box has
  # the focus here.
  walk_key alt+F4
  walk_wait_exit || fail "closing the wizard did not end the setup program"
  [ "$WALK_RC" = 1 ] || fail "the setup program ended with $WALK_RC, expected 1 (cancelled)"
  python3 - "$C/denied.log" <<'PY' || fail "the log of the refused folder"
import sys
lines = [l.split("\t") for l in open(sys.argv[1], encoding="utf-8-sig").read().splitlines()]
refused = [l for l in lines if l[0] == "directory"]
assert len(refused) == 1 and refused[0][1:3] == ["note", "C:\\Locked\\Demo\\Sub"], refused
why = refused[0][3]
# The system's own words for "access denied", not a file in the way or a
# missing drive, and not the bare error number.
assert "无法创建这个文件夹：" in why and "错误代码" not in why, why
assert any(w in why for w in ("访问被拒绝", "拒绝访问", "ccess denied", "ccess is denied")), why
assert lines[-1] == ["total", "0 ok, 0 failed", "exit code 1"], lines[-1]
print("ok: refused with", why)
PY
fi
echo "screenshots: $OUT/shots"
echo PASS
