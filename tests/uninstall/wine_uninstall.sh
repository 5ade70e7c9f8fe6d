#!/usr/bin/env bash
# Uninstalls a laid-out installation under Wine, answering the real
# confirmation: first "No" (nothing changes), then "Yes" (the links, the
# program group and the installation directory go; the user's files next to
# them stay).
set -euo pipefail
UNINSTALLER=$1
. "$(dirname "$0")/wine_common.sh"
wine_start
wine_paths

inst="$C/Program Files/Vendor/Demo"
mkdir -p "$inst/data/deeper" "$inst/空 目录" "$PROGRAMS/Demo Group"
echo main >"$inst/demo.exe"
echo cfg >"$inst/Rur.ini"
echo 1 >"$inst/data/quotes.dat"
echo 2 >"$inst/data/deeper/行情.dat"
echo ro >"$inst/data/readonly.txt"
chmod a-w "$inst/data/readonly.txt"   # read-only under Wine as well
# The user's own files next to what the installation made.
echo mine >"$C/Program Files/Vendor/notes.txt"
echo mine >"$DESKTOP/Other.lnk"
for l in "$DESKTOP/Demo.lnk" "$PROGRAMS/Demo Group/Demo.lnk" "$PROGRAMS/Demo Group/卸载 Demo.lnk"; do
  echo link >"$l"
done
write_uninstaller "$inst" --product "Demo 产品" --version "2.1" \
  --link "$WIN_DESKTOP\\Demo.lnk" --link "" \
  --link "$WIN_PROGRAMS\\Demo Group\\Demo.lnk" --link "$WIN_PROGRAMS\\Demo Group\\卸载 Demo.lnk" \
  --group "$WIN_PROGRAMS\\Demo Group"
exe='C:\Program Files\Vendor\Demo\卸载.exe'

# A copy an earlier run left in the temporary folder goes at the next start;
# other files there stay, and so does a link named as a copy and what it
# points to.
tmp=$(find "$C/users" -maxdepth 4 -type d -name Temp | head -1)
[ -n "$tmp" ] || fail "no temporary folder in the prefix"
echo old >"$tmp/卸载-99999-0.exe"
echo keep >"$tmp/卸载-notacopy.exe"
echo outside >"$C/outside.txt"
ln -s "$C/outside.txt" "$tmp/卸载-99998-0.exe"

# "No" changes nothing.
run_uninstaller "$exe"
answer $WAIT '^卸载 Demo 产品$' n
expect_present "$inst/卸载.exe" "$inst/data/deeper/行情.dat" "$DESKTOP/Demo.lnk" "$PROGRAMS/Demo Group/Demo.lnk"
expect_gone "$tmp/卸载-99999-0.exe"
expect_present "$tmp/卸载-notacopy.exe" "$C/outside.txt"
[ "$(cat "$C/outside.txt")" = outside ] || fail "the file behind a link named as a copy changed"

# "Yes" (the default button) removes the installation.
run_uninstaller "$exe"
answer $WAIT '^卸载 Demo 产品$' Return
id=$(wine_window $WAIT '^卸载完成$') || fail "no success message"
expect_gone "$inst" "$DESKTOP/Demo.lnk" "$PROGRAMS/Demo Group"
expect_present "$C/Program Files/Vendor/notes.txt" "$DESKTOP/Other.lnk" "$PROGRAMS"
wine_keys "$id" Return
wine_window_gone $WAIT "$id" '^卸载完成$' || fail "success message did not close"
echo "ok"
