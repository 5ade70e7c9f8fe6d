#!/usr/bin/env bash
# Entries of an installation replaced by Unix symbolic links to the user's
# files outside it (Wine shows such a link as the file or folder it points
# to, and deletes the target when asked to delete the link by name). The
# uninstaller must leave every target alone, name each link in the log with
# a reason, and say so in its exit code.
#   1. Silently, by the record: an installed file, Rur.ini, Install.rec and a
#      folder of the installation, each a link to something outside; and a
#      Rur.ini that was there before (only the installation's sections would
#      go) replaced by a link.
#   2. The whole folder (no record, confirmed): a file and a folder link.
#
# wine_redirected.sh INSTALL_DRIVER UNINSTALLER MAKE_PACKAGE
set -euo pipefail
UNINSTALLER=$2
. "$(dirname "$0")/wine_common.sh"
driver_test_begin "$1" "$3"

out="$C/outside"
mkdir -p "$out/sub"
echo "the user's" >"$out/a.txt"
echo "[mine]" >"$out/report.doc"
echo "b" >"$out/sub/b.dat"

step "1. Silently, by the record"
"$make_package" "$UNINSTALLER" "$WINE_TMP/v1.pkg" 1.0 || fail "make_package"
"$WINE" "$driver" "Z:$WINE_TMP/v1.pkg" 'C:\Tools' >"$WINE_TMP/install.out" 2>&1 ||
  fail "install_driver: $(iconv -f GBK -t UTF-8 "$WINE_TMP/install.out" 2>/dev/null || cat "$WINE_TMP/install.out")"
tools="$C/Tools"
expect_present "$tools/main.exe" "$tools/Rur.ini" "$tools/Install.rec" "$tools/data/sub/b.dat"
cp "$tools/Install.rec" "$out/record.copy"
rm "$tools/main.exe" "$tools/Rur.ini" "$tools/Install.rec"
rm -r "$tools/data/sub"
ln -s "$out/a.txt" "$tools/main.exe"
ln -s "$out/report.doc" "$tools/Rur.ini"
ln -s "$out/record.copy" "$tools/Install.rec"
ln -s "$out/sub" "$tools/data/sub"
set +e
"$WINE" 'C:\Tools\卸载.exe' /S '/LOG=C:\un.log' >>"$WINE_TMP/run.log" 2>&1
code=$?
set -e
# The copy in the temporary folder goes on with the record and the folder.
wait_for 60 test ! -e "$tools/卸载.exe" || fail "the uninstaller's copy did not remove the uninstaller"
wine_wait_uninstaller_copy 60 || fail "the uninstaller's copy did not end"
log=$(iconv -f UTF-8 -t UTF-8 "$C/un.log" | tr -d '\r')
[ "$code" = 2 ] || fail "exit code $code, expected 2; log: $log"
expect_present "$out/a.txt" "$out/report.doc" "$out/record.copy" "$out/sub/b.dat"
grep -q "^\[mine\]" "$out/report.doc" || fail "report.doc was changed"
for entry in 'file	REFUSED	C:\Tools\main.exe' 'settings	REFUSED	C:\Tools\Rur.ini'; do
  grep -qF "$entry" <<<"$log" || fail "no line '$entry'; log: $log"
done
grep -F 'C:\Tools\data\sub' <<<"$log" | grep 'REFUSED' >/dev/null || fail "the linked folder is not reported; log: $log"
expect_gone "$tools/data/行情.dat" "$DESKTOP/示例产品1.0.lnk"

step "1b. A settings file that was there, replaced by a link"
# Only the installation's sections would go from it; through a link nothing
# is read or written.
sect="$C/Sect"
"$WINE" "$driver" "Z:$WINE_TMP/v1.pkg" 'C:\Sect' >"$WINE_TMP/install2.out" 2>&1 || fail "install_driver into C:\Sect"
# The lines an installation writes for a settings file it found and added a
# section to (the driver writes no settings of its own).
printf 'i C:\\Sect\\Rur.ini\r\nS C:\\Sect\\Rur.ini|GENERALTRADE\r\n' >>"$sect/Install.rec"
printf '[GENERALTRADE]\r\nORDERBOARDTYPE=0\r\n[theirs]\r\nx=1\r\n' >"$out/user.ini"
cp "$out/user.ini" "$out/user.ini.before"
rm "$sect/Rur.ini"
ln -s "$out/user.ini" "$sect/Rur.ini"
set +e
"$WINE" 'C:\Sect\卸载.exe' /S '/LOG=C:\sect.log' >>"$WINE_TMP/run.log" 2>&1
code=$?
set -e
wait_for 60 test ! -e "$sect/卸载.exe" || fail "the uninstaller's copy did not remove the uninstaller"
log=$(iconv -f UTF-8 -t UTF-8 "$C/sect.log" | tr -d '\r')
[ "$code" = 2 ] || fail "exit code $code, expected 2; log: $log"
cmp -s "$out/user.ini" "$out/user.ini.before" || fail "the file behind the link was changed: $(cat "$out/user.ini")"
[ -L "$sect/Rur.ini" ] || fail "the link itself is gone"
grep -qF 'settings	REFUSED	C:\Sect\Rur.ini' <<<"$log" || fail "the link is not reported; log: $log"
[ ! -e "$out/user.ini.new" ] && [ ! -e "$sect/Rur.ini.new" ] || fail "a temporary file is left"

step "2. The whole folder, confirmed"
inst="$C/Whole"
mkdir -p "$inst/real"
echo x >"$inst/real/x.txt"
ln -s "$out/a.txt" "$inst/linked.txt"
ln -s "$out/sub" "$inst/linkdir"
write_uninstaller "$inst" --product Whole --version 1.0 --group "$WIN_PROGRAMS\\Whole"
run_uninstaller 'C:\Whole\卸载.exe'
answer $WAIT '^卸载 Whole$' Return
id=$(wine_window $WAIT '^卸载未完成$') || fail "no report of what stayed"
expect_present "$out/a.txt" "$out/sub/b.dat"
expect_gone "$inst/real"
wine_keys "$id" Return
wine_window_gone $WAIT "$id" '^卸载未完成$' || fail "report did not close"
echo "ok"
