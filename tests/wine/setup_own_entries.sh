#!/usr/bin/env bash
# What belongs to whom, with /S on both sides: two installations of one
# product keep two entries among the installed programs and removing one
# leaves the other's entry and links; the user's own desktop link of a
# package link's name and the user's sections of a settings file that was
# there survive; an upgrade in place takes over the links the earlier version
# made and its removal removes them, while the user's own link stays; a package file named as the install record is refused by
# the packer; an uninstaller that declares no record level gets a record it
# reads without calling it damaged; a manifest's own identifier ([product] id)
# names the entry.
#
# setup_own_entries.sh SETUPKIT STUB UNINSTALLER OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=lib.sh
source "$root/tests/wine/lib.sh"
sample_test_begin "$@"
fail() { echo "FAIL: $*"; exit 1; }

step "The packer refuses the installation's own names"
cp -r "$root/examples/sample" "$out/planted"
echo "SETUPKIT-INSTALL-RECORD 1" >"$out/planted/files/Install.rec"
rc=0
"$setupkit" build "$out/planted/setup.toml" -o "$out/planted.exe" --stub "$stub" --uninstaller "$uninstaller" \
  >"$out/planted.txt" 2>&1 || rc=$?
[ "$rc" = 3 ] || fail "a package file named Install.rec gave exit code $rc"
grep -q "install record's name" "$out/planted.txt" || fail "no reason: $(cat "$out/planted.txt")"
[ ! -e "$out/planted.exe" ] || fail "written although refused"
echo "ok: a package file named Install.rec refused by the packer"

pack_sample "$out/setup.exe"
# The same uninstaller without its record-level declaration: as uninstallers
# made before it.
python3 - "$uninstaller" "$out/old-uninstall.exe" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
mark = b"setupkit role: uninstaller; record level 2"
assert b.count(mark) == 1, "no declaration found"
open(sys.argv[2], "wb").write(b.replace(mark, b"setupkit role: uninstaller" + b"\0" * (len(mark) - 26)))
PY
"$setupkit" build "$root/examples/sample/setup.toml" -o "$out/old.exe" --stub "$stub" \
  --uninstaller "$out/old-uninstall.exe" --quiet

# Version 2 of the product, for upgrades in place.
cp -r "$root/examples/sample" "$out/v2"
sed -i 's/^version = "1.0"/version = "2.0"/' "$out/v2/setup.toml"
"$setupkit" build "$out/v2/setup.toml" -o "$out/v2.exe" --stub "$stub" --uninstaller "$uninstaller" --quiet

# ... and one whose program group has another name.
cp -r "$out/v2" "$out/regroup"
sed -i 's/^version = "2.0"/version = "3.0"/; s/^group = "示例行情"$/group = "示例行情新"/' "$out/regroup/setup.toml"
grep -q '^group = "示例行情新"' "$out/regroup/setup.toml" || fail "the program group of regroup is not renamed"
"$setupkit" build "$out/regroup/setup.toml" -o "$out/regroup.exe" --stub "$stub" --uninstaller "$uninstaller" --quiet

# The manifest's own identifier for the entry.
cp -r "$root/examples/sample" "$out/with-id"
sed -i 's/^\[product\]$/[product]\nid = "com.example.quotes"/' "$out/with-id/setup.toml"
"$setupkit" build "$out/with-id/setup.toml" -o "$out/id.exe" --stub "$stub" --uninstaller "$uninstaller" --quiet

wine_start
C="$WINEPREFIX/drive_c"
cp "$out/id.exe" "$C/id.exe"
cp "$out/setup.exe" "$C/setup.exe"
cp "$out/old.exe" "$C/old.exe"
cp "$out/v2.exe" "$C/v2.exe"
cp "$out/regroup.exe" "$C/regroup.exe"
desktop=$(wine_desktop) programs=$(wine_programs)
run() {  # run EXPECTED ARGS...
  local expected=$1; shift
  local rc=0
  (cd "$C" && "$WINE" "$@") >/dev/null 2>&1 || rc=$?
  [ "$rc" = "$expected" ] || fail "$* gave exit code $rc, expected $expected"
}
# The entry's key: the product, '_' and the identifier of the folder.
key() { python3 "$root/tests/support/uninstall_key.py" 示例行情 "$1"; }
registered() { grep -qF "$1" <<<"$("$WINE" reg query "$(key "$1")" 2>/dev/null | iconv -f GBK -t UTF-8 | tr -d '\r')"; }

step "Two installations, the user's link and settings"
mkdir -p "$desktop" "$C/A"
printf 'the user'"'"'s own link' >"$desktop/示例行情.lnk"
printf '[User]\r\nkey=1\r\n\r\n[QUOTFONT]\r\nSTYLE=0\r\n; mine' >"$C/A/Rur.ini"
run 0 'C:\setup.exe' /S '/LOG=C:\a.log' '/D=C:\A'
run 0 'C:\setup.exe' /S '/D=C:\B'
[ "$(cat "$desktop/示例行情.lnk")" = "the user's own link" ] || fail "the user's desktop link was overwritten"
grep -q $'^link\tnote\t.*示例行情.lnk\tkept: it was there already' <(iconv -f UTF-8 -t UTF-8 "$C/a.log") ||
  fail "the kept link is not in the log"
# What uninstalling must leave: the file as it is now without the section
# the installation added (the system's profile writer may have rewritten
# the rest; from here on every byte stays).
python3 - "$C/A/Rur.ini" "$out/expected-rur.ini" <<'PY'
import re, sys
text = open(sys.argv[1], "rb").read()
lines = text.splitlines(keepends=True)
out, drop = [], False
for l in lines:
    m = re.match(rb"\s*\[\s*([^\]]*?)\s*\]", l)
    if m:
        drop = m.group(1).upper() == b"GENERALTRADE"
    if not drop:
        out.append(l)
assert any(l.startswith(b"[User]") for l in out) and any(b"key=1" in l for l in out), text
open(sys.argv[2], "wb").write(b"".join(out))
PY
registered 'C:\A' || fail "no entry for C:\\A"
registered 'C:\B' || fail "no entry for C:\\B"
grep -qa '^i C:\\A\\Rur.ini' "$C/A/Install.rec" || fail "the settings file is not noted as there before"
grep -qa '^S C:\\A\\Rur.ini|GENERALTRADE' "$C/A/Install.rec" || fail "the added section is not on record"
if grep -qa 'Rur.ini|QUOTFONT' "$C/A/Install.rec"; then fail "the user's section is on record"; fi
echo "ok: two entries, the user's link kept"

run 0 'C:\B\卸载.exe' /S '/LOG=C:\b-out.log'
wine_wait_uninstaller_copy 60 || fail "the uninstaller's copy did not end"
registered 'C:\A' || fail "removing B removed A's entry"
registered 'C:\B' && fail "B's entry is still there"
[ -f "$programs/示例行情/卸载示例行情.lnk" ] || fail "removing B removed A's program-group link"
[ "$(cat "$desktop/示例行情.lnk")" = "the user's own link" ] || fail "the user's desktop link is gone"
[ -f "$C/A/行情.exe" ] || fail "removing B touched A"
echo "ok: B removed, A's entry and links stay"

run 0 'C:\A\卸载.exe' /S '/LOG=C:\a-out.log'
wine_wait_uninstaller_copy 60 || fail "the uninstaller's copy did not end"
registered 'C:\A' && fail "A's entry is still there"
[ "$(cat "$desktop/示例行情.lnk")" = "the user's own link" ] || fail "the user's desktop link is gone"
[ ! -e "$programs/示例行情/卸载示例行情.lnk" ] || fail "A's program-group link stays"
cmp "$out/expected-rur.ini" "$C/A/Rur.ini" || fail "Rur.ini is not the user's without ours: $(cat -A "$C/A/Rur.ini")"
echo "ok: A removed, the user's link and settings as they were"

step "Upgrades in place: v1, v2, then uninstalled"
# The desktop link v1 made is v2's too (made anew, named in v2's trailer), so
# that uninstalling v2 removes it; with the user's own link of that name,
# neither version touches it and it stays.
link="$desktop/示例行情.lnk"
mv "$link" "$out/users-link"
run 0 'C:\setup.exe' /S '/D=C:\U'
[ -f "$link" ] || fail "v1 made no desktop link"
run 0 'C:\v2.exe' /S '/LOG=C:\u2.log' '/D=C:\U'
grep -a $'^link\t' "$C/u2.log" | grep -F '示例行情.lnk' | grep $'^link\tok\t' >/dev/null ||
  fail "v2 did not take over v1's desktop link: $(grep -a '^link' "$C/u2.log")"
run 0 'C:\U\卸载.exe' /S '/LOG=C:\u-out.log'
wine_wait_uninstaller_copy 60 || fail "the uninstaller's copy did not end"
[ ! -e "$link" ] || fail "the desktop link v1 made stays after v2 is removed: $(grep -a '^link' "$C/u-out.log")"
[ ! -e "$programs/示例行情" ] || fail "the program group stays: $(ls "$programs/示例行情")"
mv "$out/users-link" "$link"
run 0 'C:\setup.exe' /S '/D=C:\V'
run 0 'C:\v2.exe' /S '/LOG=C:\v2.log' '/D=C:\V'
grep -q $'^link\tnote\t.*示例行情.lnk\tkept: it was there already' "$C/v2.log" || fail "v2 did not keep the user's link"
run 0 'C:\V\卸载.exe' /S '/LOG=C:\v-out.log'
wine_wait_uninstaller_copy 60 || fail "the uninstaller's copy did not end"
[ "$(cat "$link")" = "the user's own link" ] || fail "the user's desktop link did not survive v1, v2 and removal"
[ ! -e "$programs/示例行情" ] || fail "the program group stays: $(ls "$programs/示例行情")"
echo "ok: upgrades: v1's own link removed with v2, the user's link kept"
# An upgrade that renames the program group: the earlier group's links and
# the group itself go with the upgrade's removal too.
run 0 'C:\setup.exe' /S '/D=C:\W'
run 0 'C:\regroup.exe' /S '/D=C:\W'
[ -f "$programs/示例行情新/卸载示例行情.lnk" ] || fail "the renamed group has no links"
[ -f "$programs/示例行情/卸载示例行情.lnk" ] || fail "the earlier group's links went at the upgrade"
rc=0
(cd "$C" && "$WINE" 'C:\W\卸载.exe' /S '/LOG=C:\w-out.log') >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "removing the upgrade gave exit code $rc: $(grep -a 'REFUSED\|FAILED' "$C/w-out.log")"
wine_wait_uninstaller_copy 60 || fail "the uninstaller's copy did not end"
[ ! -e "$programs/示例行情" ] || fail "the earlier program group stays: $(ls "$programs/示例行情"); $(grep -a '^link\|^group' "$C/w-out.log")"
[ ! -e "$programs/示例行情新" ] || fail "the program group stays: $(ls "$programs/示例行情新")"
[ "$(cat "$link")" = "the user's own link" ] || fail "the user's desktop link did not survive"
echo "ok: an upgrade with a renamed program group removes both groups"

step "A record line for a link of another program is refused"
run 0 'C:\setup.exe' /S '/D=C:\F'
user=${USER:-$(id -un)}
mkdir -p "$programs/StartUp"
printf 'other program' >"$programs/StartUp/Other.lnk"
printf 'L C:\\users\\%s\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Other.lnk\r\n' \
  "$user" >>"$C/F/Install.rec"
rc=0
(cd "$C" && "$WINE" 'C:\F\卸载.exe' /S '/LOG=C:\f-out.log') >/dev/null 2>&1 || rc=$?
[ -f "$programs/StartUp/Other.lnk" ] || fail "a link of another program was deleted through the record"
grep -a $'^link\tREFUSED\t' "$C/f-out.log" | grep -F 'StartUp\Other.lnk' | grep -F 'not a link of this installation' >/dev/null ||
  fail "the refusal is not logged: $(grep -a '^link' "$C/f-out.log")"
[ "$rc" != 0 ] || fail "a refused record line passed as success"
echo "ok: a recorded link its uninstaller does not name refused (exit $rc)"

step "The manifest's identifier names the entry"
idkey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\示例行情_com.example.quotes'
run 0 'C:\id.exe' /S '/D=C:\WithId'
"$WINE" reg query "$idkey" 2>/dev/null | iconv -f GBK -t UTF-8 | grep -F 'C:\WithId' >/dev/null || fail "no entry $idkey"
registered 'C:\WithId' && fail "a derived key besides the chosen one"
run 0 'C:\WithId\卸载.exe' /S
"$WINE" reg query "$idkey" >/dev/null 2>&1 && fail "the entry stays after uninstalling"
echo "ok: the manifest's identifier names the entry"

step "An uninstaller without the declaration"
run 0 'C:\old.exe' /S '/D=C:\Old'
if grep -qa '^[Rglis] ' "$C/Old/Install.rec"; then fail "lines the older uninstaller does not read"; fi
run 0 'C:\Old\卸载.exe' /S '/LOG=C:\old-out.log'
[ ! -e "$C/Old/行情.exe" ] || fail "the older uninstaller left the files"
echo "ok: an older uninstaller reads its record whole"
echo "PASS"
