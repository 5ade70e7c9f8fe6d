#!/usr/bin/env bash
# The whole way under Wine: the engine's driver installs a package that
# carries the real uninstaller (files, a desktop link, a program group with
# two links, the uninstaller with its trailer); the installed "卸载.exe" then
# removes all of it, with the confirmation answered, and leaves the user's
# file next to the installation directory alone.
#
# wine_install_uninstall.sh INSTALL_DRIVER UNINSTALLER MAKE_PACKAGE
# Exits 77 (skipped) while the engine's driver is not built.
set -euo pipefail
UNINSTALLER=$2
. "$(dirname "$0")/wine_common.sh"
driver_test_begin "$1" "$3"

"$make_package" "$UNINSTALLER" "$WINE_TMP/demo.pkg" || fail "make_package"
inst="$C/Program Files/Vendor/示例产品"
mkdir -p "$C/Program Files/Vendor"
echo mine >"$C/Program Files/Vendor/notes.txt"
"$WINE" "$driver" "Z:$WINE_TMP/demo.pkg" 'C:\Program Files\Vendor\示例产品' >"$WINE_TMP/install.out" 2>&1 ||
  fail "install_driver: $(iconv -f GBK -t UTF-8 "$WINE_TMP/install.out" 2>/dev/null || cat "$WINE_TMP/install.out")"
expect_present "$inst/卸载.exe" "$inst/main.exe" "$inst/data/行情.dat" "$inst/data/sub/b.dat" \
  "$DESKTOP/示例产品.lnk" "$PROGRAMS/示例产品/示例产品.lnk" "$PROGRAMS/示例产品/卸载示例产品.lnk"

run_uninstaller 'C:\Program Files\Vendor\示例产品\卸载.exe'
answer $WAIT '^卸载 示例产品$' Return
id=$(wine_window $WAIT '^卸载完成$') || fail "no success message"
expect_gone "$inst" "$DESKTOP/示例产品.lnk" "$PROGRAMS/示例产品"
expect_present "$C/Program Files/Vendor/notes.txt" "$PROGRAMS"
wine_keys "$id" Return
wine_window_gone $WAIT "$id" '^卸载完成$' || fail "success message did not close"
echo "ok"
