#!/usr/bin/env bash
# The install record under Wine, checked from outside: the engine's driver
# installs, the installed "卸载.exe" removes.
#   1. Into a folder that holds the user's own files and a folder link: after
#      uninstalling, the user's files, the link and its (empty) target stay;
#      everything the installation made is gone.
#   2. Version 1, then version 2 over it, then uninstalling: nothing of
#      either is left (version 1's desktop link included).
#
# wine_record.sh INSTALL_DRIVER UNINSTALLER MAKE_PACKAGE
set -euo pipefail
UNINSTALLER=$2
. "$(dirname "$0")/wine_common.sh"
driver_test_begin "$1" "$3"
product=示例产品

install() {  # install PACKAGE WINDOWS-DIR
  "$WINE" "$driver" "Z:$1" "$2" >"$WINE_TMP/install.out" 2>&1 ||
    fail "install_driver: $(iconv -f GBK -t UTF-8 "$WINE_TMP/install.out" 2>/dev/null || cat "$WINE_TMP/install.out")"
}
uninstall() {  # uninstall WINDOWS-EXE: confirms, waits for the closing message
  run_uninstaller "$1"
  answer $WAIT "^卸载 $product\$" Return
  local id
  id=$(wine_window $WAIT '^卸载完成$') || fail "no success message"
  echo "$id"
}
# The installed-programs entry of the installation in DIR, as the system's
# own reg tool shows it.
registration() {  # registration WINDOWS-DIR
  local out key
  key=$(python3 "$(dirname "$0")/../support/uninstall_key.py" "$product" "$1")
  out=$("$WINE" reg query "$key" 2>/dev/null) || return 1
  printf '%s\n' "$out" | iconv -f GBK -t UTF-8 | tr -d '\r'
}
expect_registered() {  # expect_registered VERSION WINDOWS-DIR
  local r
  r=$(registration "$2") || fail "not in the installed-programs list"
  grep -q "DisplayName.*REG_SZ.*$product\$" <<<"$r" || fail "DisplayName: $r"
  grep -q "DisplayVersion.*REG_SZ.*$1\$" <<<"$r" || fail "DisplayVersion: $r"
  grep -qF "$2" <<<"$r" || fail "InstallLocation: $r"
  grep -qF "UninstallString    REG_SZ    \"$2\\卸载.exe\"" <<<"$r" || fail "UninstallString: $r"
  grep -qF "DisplayIcon    REG_SZ    $2\\main.exe" <<<"$r" || fail "DisplayIcon: $r"
  grep -q "EstimatedSize.*REG_DWORD.*0x[1-9a-f]" <<<"$r" || fail "EstimatedSize: $r"
  grep -q "NoModify.*REG_DWORD.*0x1" <<<"$r" || fail "NoModify: $r"
  grep -q "NoRepair.*REG_DWORD.*0x1" <<<"$r" || fail "NoRepair: $r"
}
expect_unregistered() {  # expect_unregistered WINDOWS-DIR
  if registration "$1" >/dev/null; then fail "still in the installed-programs list"; fi
}

close() {
  wine_keys "$1" Return
  wine_window_gone $WAIT "$1" '^卸载完成$' || fail "closing message did not close"
}

step "1. The user's files stay"
"$make_package" "$UNINSTALLER" "$WINE_TMP/v1.pkg" 1.0 || fail "make_package"
tools="$C/Tools"
mkdir -p "$tools/other" "$C/elsewhere"
echo mine >"$tools/mine.txt"
echo keep >"$tools/other/keep.txt"
ln -s "$C/elsewhere" "$tools/linked"  # a folder link; its target is empty
install "$WINE_TMP/v1.pkg" 'C:\Tools'
expect_present "$tools/main.exe" "$tools/data/sub/b.dat" "$tools/Install.rec" "$tools/卸载.exe" \
  "$DESKTOP/${product}1.0.lnk" "$PROGRAMS/$product/$product.lnk"
grep -qa '^SETUPKIT-INSTALL-RECORD 1' "$tools/Install.rec" || fail "no record header"
grep -qa '^F C:\\Tools\\main.exe' "$tools/Install.rec" || fail "main.exe not on record"
grep -qa '^d C:\\Tools' "$tools/Install.rec" || fail "the existing folder not marked as existing"
if grep -qa 'mine.txt\|keep.txt' "$tools/Install.rec"; then fail "the user's files are on record"; fi

expect_registered 1.0 'C:\Tools'
id=$(uninstall 'C:\Tools\卸载.exe')
expect_present "$tools/mine.txt" "$tools/other/keep.txt" "$tools/linked" "$C/elsewhere"
expect_gone "$tools/main.exe" "$tools/data" "$tools/empty" "$tools/v1.0" "$tools/卸载.exe" "$tools/Install.rec" \
  "$tools/Rur.ini" "$DESKTOP/${product}1.0.lnk" "$PROGRAMS/$product"
expect_unregistered 'C:\Tools'
close "$id"

step "2. An upgrade, then uninstalling"
"$make_package" "$UNINSTALLER" "$WINE_TMP/v2.pkg" 2.0 || fail "make_package"
inst="$C/Program Files/Vendor/$product"
win='C:\Program Files\Vendor\示例产品'
install "$WINE_TMP/v1.pkg" "$win"
install "$WINE_TMP/v2.pkg" "$win"
expect_present "$inst/v1.0/v1.0.txt" "$inst/v2.0/v2.0.txt" "$DESKTOP/${product}1.0.lnk" "$DESKTOP/${product}2.0.lnk"
[ "$(grep -ca '^SETUPKIT-INSTALL-RECORD 1' "$inst/Install.rec")" = 2 ] || fail "the second installation did not add to the record"
expect_registered 2.0 "$win"
id=$(uninstall "$win\\卸载.exe")
expect_gone "$inst" "$DESKTOP/${product}1.0.lnk" "$DESKTOP/${product}2.0.lnk" "$PROGRAMS/$product"
expect_present "$C/Program Files/Vendor" "$PROGRAMS"
expect_unregistered "$win"
close "$id"
echo "ok"
