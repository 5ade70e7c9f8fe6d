#!/usr/bin/env bash
# An installation that runs a while and fails in part, under Wine:
#  - while the worker runs, closing the wizard (Alt+F4, Escape) is refused
#    with a message and the wizard stays;
#  - a file that cannot be written (a directory is in its place) makes the
#    page say that the installation failed, with a message naming the file;
#  - Finish still closes, the choices left alone are written as 0 and 1, and
#    everything else is installed.
#
#   setup_failure.sh STUB FIXTURE OUT
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
HERE=$(cd "$(dirname "$0")" && pwd)
STUB=$1 FIXTURE=$2 OUT=$3
source "$HERE/lib.sh"
source "$HERE/setup_walk.sh"
walk_test_begin "$STUB" "$OUT"
"$FIXTURE" --stub "$STUB" -o "$OUT/setup-many.exe" --expect "$OUT/expect.json" --scenario many

wine_start
TITLE="欢迎使用演示产品 2.5 "
INSTALL_DIR='C:\Failing\Here'
TARGET="$WINEPREFIX/drive_c/Failing/Here"
mkdir -p "$TARGET/demo.exe"  # a directory where the first file goes
PAGE_SPOT=(200 40)
PROGRESS_COLOUR="245 245 190"

walk_to_directory "$OUT/setup-many.exe"
walk_settle "$S" || fail "window $S never stopped changing"
walk_geometry "$S"
SHEET="[$WX,$WY,$WW,$WH]"
SCALE=$($PIXELS scale "$(walk_shot 00-directory)" "[235,210,240]" "$SHEET") || fail "page scale"
walk_key Home shift+End BackSpace
walk_type "$INSTALL_DIR"
walk_key Return
# The folder already holds something (the directory in the first file's
# place), so the page asks before it installs there.
walk_answer_box "安装路径" 30 00-not-empty y "question about the folder that holds files"

step "close while installing"
walk_wait_colour "$S" "${PAGE_SPOT[@]}" "$PROGRESS_COLOUR" || fail "no progress page"
wait_for 30 test -d "$TARGET/more" || fail "the installation did not start"
[ ! -e "$TARGET/卸载.exe" ] || fail "the installation ended before it could be interrupted; make it longer"
walk_shot 01-installing >/dev/null
! walk_next_enabled "$S" && ! walk_back_enabled "$S" || fail "a wizard button is enabled during the installation"
for key in alt+F4 Escape; do
  walk_key "$key"
  box=$(walk_window "安装程序" 15) || true
  [ -n "$box" ] || fail "no refusal after $key while installing"
  [ ! -e "$TARGET/卸载.exe" ] || fail "the installation ended before the refusal; make it longer"
  walk_settle "$box" || fail "window $box never stopped changing"
  walk_shot "02-close-refused-$key" >/dev/null
  walk_key Return
  walk_gone "$box" || fail "the refusal did not close"
  walk_running || fail "the setup program ended after $key"
  grep -qx "$S" <<<"$(xdotool search --onlyvisible --class "$WALK_CLASS")" || fail "the wizard closed after $key"
done

step "the failed installation"
walk_answer_box "安装失败" 180 03-failure-message Return "message about the failed installation"
wait_for 10 walk_next_enabled "$S" || fail "Finish is not offered after the failure"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 04-failed-page >/dev/null
# The status label is widened for its longer text: text shows well right
# of where the 56-unit label of "安装完成" ends.
$PIXELS screen "$OUT/shots/04-failed-page.png" \
  "{\"colour\":[${PROGRESS_COLOUR// /,}],\"area\":[0,0,320,207],\"text\":[30,61,260,94],\"lines\":1,
    \"label\":[90,159,60,8],\"scale\":$SCALE,\"window\":$SHEET}" >/dev/null ||
  fail "the failed page does not show a long status text"

step "finish"
walk_key Return
walk_gone "$S" || fail "Finish did not close the wizard"
walk_wait_exit || fail "the setup program did not end"
python3 "$HERE/../support/check_install.py" "$OUT/expect.json" "$WINEPREFIX" "$INSTALL_DIR" 0 1 --failed-file demo.exe ||
  fail "installation"
echo "screenshots: $OUT/shots"
echo PASS
