#!/usr/bin/env bash
# Runs a setup executable under Wine (64-bit builds: wine64).
#
#   scripts/run-setup.sh [--auto] [--uninstall] SETUP.exe
#
# With a display ($DISPLAY) the wizard opens there for a person to use. With
# no display, or with --auto, it runs on a virtual display and is walked
# through automatically with xdotool: welcome dialog, both preference pages
# and the directory page with their defaults, the installation, Finish.
# Screenshots of every screen are saved and their folder reported, with the
# Wine prefix that holds the installation. With --uninstall the automatic walk
# then runs the installed uninstaller, confirms, and checks that the
# installation directory, the links and the program group are gone.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
auto=
uninstall=
while [ $# -gt 1 ]; do
  case $1 in
    --auto) auto=1 ;;
    --uninstall) uninstall=1; auto=1 ;;
    *) break ;;
  esac
  shift
done
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 [--auto] [--uninstall] SETUP.exe" >&2
  exit 2
fi
EXE=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if [ -z "${DISPLAY:-}" ]; then auto=1; fi
[ -n "$auto" ] && export SETUPKIT_OWN_DISPLAY=1

source "$ROOT/tests/wine/lib.sh"
source "$ROOT/tests/wine/setup_walk.sh"
# The prefix holds the installation: keep it for the person to look at
# (a test sets SETUPKIT_KEEP_PREFIX to empty to have it removed).
export SETUPKIT_KEEP_PREFIX=${SETUPKIT_KEEP_PREFIX-1}
wine_start
report_prefix() { [ -z "$SETUPKIT_KEEP_PREFIX" ] || echo "Wine prefix (the installation is in it): $WINEPREFIX"; }

if [ -z "$auto" ]; then
  echo "Running $EXE on $DISPLAY"
  rc=0
  "$WINE" "$EXE" || rc=$?
  report_prefix
  exit $rc
fi

OUT=${RUN_SETUP_OUT:-$ROOT/build/run-setup/$(basename "$EXE" .exe)}
rm -rf "$OUT"
mkdir -p "$OUT"
echo "Walking through $EXE on a virtual display; screenshots in $OUT"
stop() {
  echo "run-setup: $*" >&2
  walk_shot last >/dev/null 2>&1 || true
  echo "screenshots: $OUT"
  report_prefix
  exit 1
}

walk_start "$EXE" "$OUT"
W=$(walk_window "^欢迎使用" 120) || true
if [ -z "$W" ]; then
  box=$(walk_window "安装程序" 5) || true
  if [ -n "$box" ]; then
    walk_shot 01-refused >/dev/null
    walk_key Return
    walk_wait_exit 20 || true
    stop "the setup program refused its package (screenshot 01-refused.png)"
  fi
  stop "no welcome dialog appeared"
fi
echo "welcome dialog: $(xdotool getwindowname "$W")"
walk_settle "$W" || true
walk_shot 01-welcome >/dev/null
TITLE=$(xdotool getwindowname "$W")

walk_key Return
walk_gone "$W" || stop "the welcome dialog stayed after 开始安装"
S=$(walk_window "$TITLE") || true
[ -n "$S" ] || stop "no wizard appeared"
walk_settle "$S" || true
prev=$(walk_shot 02-order-board)
n=3
for name in font directory; do
  walk_key Return
  walk_wait_change "$S" "$prev" || stop "the wizard did not move on from $(basename "$prev")"
  walk_settle "$S" || true
  prev=$(walk_shot "0$n-$name")
  n=$((n + 1))
done

walk_key Return
box=$(walk_window "安装路径" 3) || true
[ -z "$box" ] || { walk_shot 05-directory-refused >/dev/null; stop "the default directory was refused"; }
walk_wait_change "$S" "$prev" || stop "the progress page did not appear"
walk_shot 05-installing >/dev/null
echo "installing..."
wait_for 900 walk_next_enabled "$S" || stop "the installation did not finish"
failed=
box=$(walk_window "安装失败" 3) || true
if [ -n "$box" ]; then
  failed=1
  walk_settle "$box" || true
  walk_shot 06-failed >/dev/null
  walk_key Return
  walk_gone "$box" || true
fi
walk_settle "$S" || true
walk_shot 07-done >/dev/null
walk_key Return
walk_gone "$S" || stop "Finish did not close the wizard"
walk_wait_exit 30 || stop "the setup program did not end"

uninstaller=$(find "$WINEPREFIX/drive_c" -name '卸载.exe' -newer "$EXE" -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -1 | cut -d' ' -f2-)
echo "screenshots: $OUT"
if [ -n "$uninstaller" ]; then
  dir=$(dirname "$uninstaller")
  echo "installed into: $dir"
  [ -f "$dir/Rur.ini" ] && { echo "Rur.ini:"; sed 's/^/  /' "$dir/Rur.ini"; }
fi
[ -z "$failed" ] || { report_prefix; echo "the installation reported failures (screenshot 06-failed.png)" >&2; exit 1; }

if [ -n "$uninstall" ]; then
  [ -n "$uninstaller" ] || stop "no uninstaller was installed"
  dir=$(dirname "$uninstaller")
  # What the installation made outside its directory: the links it lists.
  links=$(find "$(wine_desktop)" "$(wine_programs)" -name '*.lnk' -newer "$EXE" 2>/dev/null | sort)
  # The program group: the folder below Programs that holds the group's links.
  group=$(find "$(wine_programs)" -mindepth 2 -maxdepth 2 -name '*.lnk' -newer "$EXE" -printf '%h\n' 2>/dev/null | head -n1)
  echo "uninstalling with $uninstaller"
  "$WINE" "C:${uninstaller#"$WINEPREFIX/drive_c"}" >/dev/null 2>&1 &
  box=$(wine_window 120 '^卸载 ') || stop "no confirmation from the uninstaller"
  walk_shot 08-uninstall-confirm >/dev/null
  wine_keys "$box" Return
  done_box=$(wine_window 120 '^卸载完成$') || { walk_shot 09-uninstall-failed >/dev/null; stop "the uninstaller did not report success"; }
  walk_shot 09-uninstalled >/dev/null
  wine_keys "$done_box" Return
  wine_window_gone 60 "$done_box" '^卸载完成$' || true
  left=
  [ ! -e "$dir" ] || left="$left $dir"
  while IFS= read -r l; do [ -z "$l" ] || [ ! -e "$l" ] || left="$left $l"; done <<<"$links"
  [ -z "$group" ] || [ ! -e "$group" ] || left="$left $group"
  [ -z "$left" ] || stop "the uninstaller left:$left"
  echo "uninstalled: the installation directory, $(grep -c . <<<"$links") links and the program group are gone"
fi
report_prefix
echo "done"
