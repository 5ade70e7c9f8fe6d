#!/usr/bin/env bash
# Boots the Wine prefix that every Wine test of the run starts from (a copy
# of it: tests/wine/lib.sh's wine_start), once instead of once a test.
# Without Wine it makes nothing, and each test skips or boots its own.
#
#   make_prefix.sh DIR
set -uo pipefail
dir=$1
. "$(dirname "$0")/lib.sh"
rm -rf "$dir"
[ -x "$WINE" ] || { echo "no Wine here ($WINE): each test boots its own prefix or skips"; exit 0; }
mkdir -p "$dir.home"
t=$SECONDS
WINEPREFIX=$dir HOME=$dir.home LC_ALL=${SETUPKIT_WINE_LOCALE:-zh_CN.UTF-8} WINEARCH=${WINEARCH:-win64} \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEDEBUG=-all "$WINE" wineboot -i >"$dir.log" 2>&1
WINEPREFIX=$dir "$WINESERVER" -w 2>/dev/null || true
rm -rf "$dir.home"
if [ ! -f "$dir/system.reg" ]; then
  echo "FAIL: wineboot made no prefix in $dir; its output:"
  cat "$dir.log"
  rm -rf "$dir"
  exit 1
fi
echo "the run's Wine prefix booted in $((SECONDS - t)) s: $dir"
