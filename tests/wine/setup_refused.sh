#!/usr/bin/env bash
# The setup program under Wine with packages it must refuse, and the ways out
# of the welcome dialog:
#  - a stub with no package and a package cut short: a message box in Chinese
#    names the problem, the program ends with a failure code, nothing is
#    installed;
#  - a sound package: the About box from the system menu, then Escape on the
#    welcome dialog ends the program without the wizard;
#  - a package without pictures and texts: the screens show without them,
#    and closing the wizard ends the program without installing anything.
#
#   setup_refused.sh STUB FIXTURE OUT
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
HERE=$(cd "$(dirname "$0")" && pwd)
STUB=$1 FIXTURE=$2 OUT=$3
source "$HERE/lib.sh"
source "$HERE/setup_walk.sh"
walk_test_begin "$STUB" "$OUT"
"$FIXTURE" --stub "$STUB" -o "$OUT/setup-sound.exe" --picture 492x308
"$FIXTURE" --stub "$STUB" -o "$OUT/setup-bare-pages.exe" --empty-pages
cp "$STUB" "$OUT/setup-bare.exe"
size=$(stat -c %s "$OUT/setup-sound.exe")
head -c $((size - 1000)) "$OUT/setup-sound.exe" >"$OUT/setup-cut.exe"

wine_start
DEFAULT_DIR="$WINEPREFIX/drive_c/演示软件"

refused() {  # refused EXE NAME TEXT: the message box, then a failed exit
  walk_start "$OUT/$1" "$OUT/shots"
  local box
  box=$(walk_window "安装程序" 90) || true
  [ -n "$box" ] || fail "$1: no message box"
  walk_settle "$box" || fail "window $box never stopped changing"
  walk_shot "$2" >/dev/null
  walk_key Return
  walk_wait_exit || fail "$1 did not end after its message"
  [ "$WALK_RC" != 0 ] || fail "$1 ended with success"
  [ ! -e "$DEFAULT_DIR" ] || fail "$1 installed something"
}

step "no package behind the stub"
refused setup-bare.exe 01-no-package
step "a package cut short"
refused setup-cut.exe 02-cut-package
# The two messages differ: each names its own problem.
! $PIXELS differ "$OUT/shots/01-no-package.png" "$OUT/shots/02-cut-package.png" 0 0 1024 768 &&
  fail "the two refusals show the same message"

step "About box, then Escape on the welcome dialog"
walk_start "$OUT/setup-sound.exe" "$OUT/shots"
W=$(walk_window "欢迎使用演示产品 2.5 " 90) || true
[ -n "$W" ] || fail "no welcome dialog"
walk_settle "$W" || fail "window $W never stopped changing"
walk_shot 03-welcome-typical-picture >/dev/null
# The system menu ends with the About item: open it and go up once.
before=$(walk_count)
walk_key alt+space
walk_wait_more "$before" 10 || fail "no system menu"
walk_key Up Return
A=$(walk_window "关于 Setup" 15) || true
[ -n "$A" ] || fail "no About box from the system menu"
walk_settle "$A" || fail "window $A never stopped changing"
walk_shot 04-about >/dev/null
walk_key Return
walk_gone "$A" || fail "the About box did not close"
walk_key Escape
walk_wait_exit || fail "Escape did not end the setup program"
# Cancelled by the user: exit code 1, as a script sees it.
[ "$WALK_RC" = 1 ] || fail "the setup program ended with $WALK_RC, expected 1 (cancelled)"
[ ! -e "$DEFAULT_DIR" ] || fail "something was installed without the wizard"

step "no pictures, no texts; the wizard closed"
walk_start "$OUT/setup-bare-pages.exe" "$OUT/shots"
W=$(walk_window "欢迎使用演示产品 2.5 " 90) || true
[ -n "$W" ] || fail "no welcome dialog without pictures"
walk_settle "$W" || fail "window $W never stopped changing"
walk_shot 05-welcome-without-picture >/dev/null
walk_key Return
walk_gone "$W" || fail "the welcome dialog stayed"
S=$(walk_window "欢迎使用演示产品 2.5 ") || true
[ -n "$S" ] || fail "no wizard without pictures"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 06-page-without-picture >/dev/null
# Wine's drop-down list hands Alt+F4 to its hidden list, so the focus leaves
# the list first.
walk_key Tab alt+F4
walk_wait_exit || fail "closing the wizard did not end the setup program"
[ "$WALK_RC" = 1 ] || fail "the setup program ended with $WALK_RC, expected 1 (cancelled)"
[ ! -e "$DEFAULT_DIR" ] || fail "closing the wizard installed something"
echo "screenshots: $OUT/shots"
echo PASS
