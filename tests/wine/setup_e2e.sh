#!/usr/bin/env bash
# The whole wizard under Wine, from outside: welcome dialog, both choices
# changed, the directory refused when empty, relative or too long, typed and
# then browsed, the installation started by itself, Finish; then the files,
# their times, the links, the uninstaller with its trailer and "Rur.ini"
# (which the package itself installed with other sections) checked on disk.
# Screenshots of every screen go to OUT/shots and are checked pixel by pixel.
# The setup executable is built by the packer from a product folder that the
# fixture writes (or by the fixture itself when no packer is given).
#
#   setup_e2e.sh STUB FIXTURE OUT [SETUPKIT [UNINSTALLER]]
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
HERE=$(cd "$(dirname "$0")" && pwd)
STUB=$1 FIXTURE=$2 OUT=$3 SETUPKIT=${4:-} UNINSTALLER=${5:-}
source "$HERE/lib.sh"
source "$HERE/setup_walk.sh"
walk_test_begin "$STUB" "$OUT"
uninstaller=()
[ -f "$UNINSTALLER" ] && uninstaller=(--uninstaller "$UNINSTALLER")
if [ -n "${SETUPKIT_E2E_PACKED:-}" ]; then
  # Built beforehand by the same fixture and packer (the 32-bit guest packs
  # on the host, where it is some six times faster).
  cp -r "$SETUPKIT_E2E_PACKED"/. "$OUT"/
elif [ -x "$SETUPKIT" ]; then
  "$FIXTURE" --project "$OUT/product" --expect "$OUT/expect.json" "${uninstaller[@]}"
  "$SETUPKIT" build "$OUT/product/setup.toml" -o "$OUT/setup-e2e.exe" --stub "$STUB"
else
  echo "no packer given: the fixture builds the setup executable itself"
  "$FIXTURE" --stub "$STUB" -o "$OUT/setup-e2e.exe" --expect "$OUT/expect.json" "${uninstaller[@]}"
fi

wine_start
USER_NAME=$(basename "$(wine_user_dir)")
mkdir -p "$(wine_desktop)/Apps"  # a folder to pick in the folder browser

TITLE="欢迎使用演示产品 2.5 "
# Where a page's picture shows in the sheet, away from every control.
PAGE_SPOT=(200 40)
COLOURS=("200 225 245" "210 240 200" "245 225 200" "235 210 240" "245 245 190")

walk_start "$OUT/setup-e2e.exe" "$OUT/shots"

step "welcome dialog"
W=$(walk_window "$TITLE" 90) || true
[ -n "$W" ] || fail "no welcome dialog titled '$TITLE'"
[ "$(xdotool getwindowname "$W")" = "$TITLE" ] || fail "welcome title is '$(xdotool getwindowname "$W")'"
walk_settle "$W" || fail "the welcome dialog never stopped painting"
walk_geometry "$W"
WELCOME_GEOMETRY="[$WX,$WY,$WW,$WH]"
walk_shot 01-welcome >/dev/null

step "start the wizard"
walk_key Return
walk_gone "$W" || fail "the welcome dialog stayed after 开始安装"
S=$(walk_window "$TITLE") || true
[ -n "$S" ] && [ "$S" != "$W" ] || fail "no wizard after 开始安装"
walk_wait_colour "$S" "${PAGE_SPOT[@]}" "${COLOURS[1]}" || fail "the order-board page does not show"
walk_settle "$S" || fail "window $S never stopped changing"
walk_geometry "$S"
SHEET_GEOMETRY="[$WX,$WY,$WW,$WH]"
walk_shot 02-order-board >/dev/null
walk_next_enabled "$S" || fail "Next is not enabled on the first page"
! walk_back_enabled "$S" || fail "Back is enabled on the first page"

step "choose the large font, go back, choose the horizontal order board"
walk_key Return
walk_wait_colour "$S" "${PAGE_SPOT[@]}" "${COLOURS[2]}" || fail "the font page does not show"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 03-font >/dev/null
walk_back_enabled "$S" || fail "Back is not enabled on the font page"
walk_key Down Down alt+b
walk_wait_colour "$S" "${PAGE_SPOT[@]}" "${COLOURS[1]}" || fail "Back did not return to the first page"
walk_key Down Return
walk_wait_colour "$S" "${PAGE_SPOT[@]}" "${COLOURS[2]}" || fail "the font page does not show again"
walk_key Return
walk_wait_colour "$S" "${PAGE_SPOT[@]}" "${COLOURS[3]}" || fail "the directory page does not show"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 04-directory >/dev/null
[ "$(xdotool getwindowname "$S")" = "$TITLE" ] || fail "the wizard's title changed to '$(xdotool getwindowname "$S")'"

step "refused directories"
refused() {  # refused NAME: a message box "安装路径" appears; Return closes it; the page stays
  walk_answer_box "安装路径" 15 "05-refused-$1" Return "message for $1"
  walk_wait_colour "$S" "${PAGE_SPOT[@]}" "${COLOURS[3]}" 5 || fail "the wizard left the directory page after $1"
}
walk_key Home shift+End BackSpace Return
refused empty
walk_type 'relative\dir'
walk_key Return
refused relative
walk_type "C:\\$(printf 'a%.0s' $(seq 1 253))"   # 256 bytes
walk_key Return
refused too-long
# Folders the uninstaller would never remove, and folders that cannot be
# made; nothing of them is left behind. A folder that holds files is only
# taken when confirmed (No is the default).
C_DRIVE="$WINEPREFIX/drive_c"
mkdir -p "$C_DRIVE/Occupied" && echo mine >"$C_DRIVE/Occupied/mine.txt"
echo file >"$C_DRIVE/AFile"
before=$(find "$C_DRIVE" -maxdepth 1 | sort)
n=0
# A 32-bit system has no "Program Files (x86)": there it is a folder like any other.
x86=()
[ ! -d "$C_DRIVE/Program Files (x86)" ] || x86=('C:\Program Files (x86)')
dirs=('C:\' 'C:\Program Files' "${x86[@]}" 'C:\windows\Demo'
      "C:\users\\$USER_NAME" "C:\users\\$USER_NAME\Downloads" "C:\users\\$USER_NAME\Saved Games"
      "C:\users\\$USER_NAME\Contacts" "C:\users\\$USER_NAME\AppData\LocalLow"
      'Q:\Demo' 'C:\AFile\Demo' 'C:\AFile' 'C:\Occupied')
# SETUPKIT_WALK_BRIEF (the emulated 32-bit machine, where each takes most of a
# minute): one of each kind, the rules themselves being the same code.
[ -z "${SETUPKIT_WALK_BRIEF:-}" ] || dirs=('C:\' 'C:\Program Files' "C:\users\\$USER_NAME\Downloads"
                                           'Q:\Demo' 'C:\AFile\Demo' 'C:\Occupied')
for dir in "${dirs[@]}"; do
  n=$((n + 1))
  walk_key Home shift+End BackSpace
  walk_type "$dir"
  walk_key Return
  refused "protected-$n"
done
[ "$(find "$C_DRIVE" -maxdepth 1 | sort)" = "$before" ] || fail "a refused directory left something behind"
walk_key Home shift+End BackSpace

step "type a directory, then browse"
walk_type 'C:\Typed\Mine'
walk_key Tab space
B=$(walk_window "选择文件夹" 20) || true
[ -n "$B" ] || fail "no folder browser"
walk_settle "$B" || fail "window $B never stopped changing"
walk_shot 06-browser >/dev/null
# The tree starts at the desktop; the folder made above is one of its
# children. A click on the desktop item gives the tree the focus, typing the
# name selects the folder.
walk_click "$B" 60 90
walk_type Apps
walk_key Return
walk_gone "$B" || fail "the folder browser did not close"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 07-directory-browsed >/dev/null
INSTALL_DIR="C:\\users\\$USER_NAME\\Desktop\\Apps\\Demo"

step "install"
# The browser has no owner: once it is gone no window has the focus. A click
# on the page's picture gives it back to the wizard, whose focus is still on
# 浏览, so Next is pressed by its mnemonic.
walk_click "$S" "${PAGE_SPOT[@]}"
walk_key alt+n
walk_wait_colour "$S" "${PAGE_SPOT[@]}" "${COLOURS[4]}" || fail "the progress page does not show"
wait_for 120 walk_next_enabled "$S" || fail "Finish never became available"
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 08-progress-done >/dev/null
[ -f "$(wine_desktop)/Apps/Demo/卸载.exe" ] || fail "nothing installed in the browsed directory $INSTALL_DIR"

step "finish"
walk_key Return
walk_gone "$S" || fail "the wizard stayed open after Finish"
walk_wait_exit || fail "the setup program did not end"
[ "$WALK_RC" = 0 ] || fail "the setup program ended with $WALK_RC"

step "check the installation"
python3 "$HERE/../support/check_install.py" "$OUT/expect.json" "$WINEPREFIX" "$INSTALL_DIR" 1 2 || fail "installation"
INI="$(wine_desktop)/Apps/Demo/Rur.ini"
[ "$(crudini --get "$INI" GENERALTRADE ORDERBOARDTYPE)" = 1 ] || fail "crudini reads another ORDERBOARDTYPE"
[ "$(crudini --get "$INI" QUOTFONT STYLE)" = 2 ] || fail "crudini reads another STYLE"
[ "$(crudini --get "$INI" GENERAL NAME)" = demo ] || fail "Rur.ini lost [GENERAL]"

step "check the screenshots"
P=$OUT/shots
SCALE=$($PIXELS scale "$P/04-directory.png" "[${COLOURS[3]// /,}]" "$SHEET_GEOMETRY") || fail "page scale"
check() {  # check SHOT SPEC
  $PIXELS screen "$P/$1.png" "$2" >"$P/$1.json" || fail "screenshot $1 (see $P/$1.json)"
}
check 01-welcome "{\"colour\":[${COLOURS[0]// /,}],\"area\":[7,7,330,207],\"origin\":[7,7],
  \"text\":[37,89,270,95],\"lines\":3,\"window\":$WELCOME_GEOMETRY}"
check 02-order-board "{\"colour\":[${COLOURS[1]// /,}],\"area\":[0,0,320,207],\"scale\":$SCALE,
  \"text\":[30,94,260,95],\"lines\":2,\"label\":[32,66,66,8],\"window\":$SHEET_GEOMETRY}"
check 03-font "{\"colour\":[${COLOURS[2]// /,}],\"area\":[0,0,320,207],\"scale\":$SCALE,
  \"text\":[30,94,260,95],\"lines\":1,\"label\":[32,66,85,8],\"window\":$SHEET_GEOMETRY}"
check 04-directory "{\"colour\":[${COLOURS[3]// /,}],\"area\":[0,0,320,207],\"scale\":$SCALE,
  \"text\":[30,94,260,94],\"lines\":2,\"label\":[30,66,68,8],\"window\":$SHEET_GEOMETRY}"
check 08-progress-done "{\"colour\":[${COLOURS[4]// /,}],\"area\":[0,0,320,207],\"scale\":$SCALE,
  \"text\":[30,61,260,94],\"lines\":1,\"label\":[30,159,56,8],\"window\":$SHEET_GEOMETRY}"
echo "screenshots: $P"
echo PASS
