#!/usr/bin/env bash
# Hostile input, table-driven (the table is hostile.py): one Wine prefix for
# every case, each case in its own folders. The setup program and its
# uninstaller run with /S; the drive is compared before and after each case.
#
# hostile.sh MAKE_HEX_SETUP STUB UNINSTALLER OUT [CASE...]
# (HOSTILE_CASES, space-separated, also selects cases: the 32-bit guest's job.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
make_hex_setup=$1 stub=$2 uninstaller=$3 out=$4
shift 4
# shellcheck source=lib.sh
source "$here/lib.sh"
wine_require "$make_hex_setup" "$stub" "$uninstaller"
# Every case chosen still waiting for its fix: no Wine needed to say so.
# shellcheck disable=SC2086
rc=0
python3 "$here/hostile.py" --anything-to-run "$@" ${HOSTILE_CASES:-} || rc=$?
case $rc in
  0) ;;
  1) echo "PASS (every case chosen is pending)"; exit 0 ;;
  *) exit "$rc" ;;
esac
rm -rf "$out" && mkdir -p "$out"
wine_start
# A server that stays between the cases' programs saves a start-up each.
"$WINESERVER" -p 2>/dev/null || true
# shellcheck disable=SC2086
python3 -u "$here/hostile.py" --make "$make_hex_setup" --stub "$stub" --uninstaller "$uninstaller" \
  --out "$out" --wine "$WINE" --user-dir "$(wine_user_dir)" --time-scale "$WINE_SLOW" \
  "$@" ${HOSTILE_CASES:-}
