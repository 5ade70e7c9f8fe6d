#!/usr/bin/env bash
# Links and hard links planted in an installation folder before installing,
# under wine64 with install_driver, checked from outside: nothing is written,
# made or deleted through them, and what they point to stays as it was.
#  - a file that is a hard link: replaced (its other name keeps its content);
#  - a file that is a symbolic link: on Windows replaced; Wine follows such
#    links even when asked not to, so there it is left alone and reported;
#  - a group folder behind a directory link: refused and reported;
#  - a copy onto a hard link: replaced, the other name keeps its content;
#  - a removal entry that is a link to an empty folder (Wine's RemoveDirectory
#    would delete the target), and one holding links: the links are removed
#    only where the system can remove the link itself, else left and reported;
#    never a target.
#
# wine_links.sh INSTALL_DRIVER_EXE MAKE_FIXTURE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../wine/lib.sh"
fixture_test_begin "$@"
"$make_fixture" links "$fx" || exit 1
status=0
fail() { echo "FAIL: $*"; status=1; }

out="$C/outside"
app="$C/links/app"
mkdir -p "$out/empty" "$out/full" "$app/rm2"
echo precious >"$out/full/precious.txt"
echo secret >"$out/secret.txt"
echo hard >"$out/hard.txt"
echo hard2 >"$out/hard2.txt"
ln -s "$out/secret.txt" "$app/a.txt"      # a file symbolic link
ln "$out/hard.txt" "$app/b.txt"           # a hard link
ln -s "$out/full" "$app/sub"              # the group "sub\deep" lies behind it
ln "$out/hard2.txt" "$app/copied.txt"     # the copy's destination, a hard link
ln -s "$out/empty" "$app/rm1"             # a removal entry that is a link to an empty folder
ln -s "$out/full" "$app/rm2/dirlink"      # inside a removed tree
ln -s "$out/secret.txt" "$app/rm2/filelink"
echo own >"$app/rm2/own.txt"
# An earlier installation's record, so that the removal entries apply to the
# planted trees (in a folder no installation used they would be kept as the
# user's, and the links never reached).
printf 'SETUPKIT-INSTALL-RECORD 1\r\n' >"$app/Install.rec"

"$WINE" "$driver" "Z:$fx/links.exe" 'C:\links\app' >"$WINE_TMP/links.out" 2>"$WINE_TMP/links.err"
rc=$?
report=$(iconv -f GBK -t UTF-8 "$WINE_TMP/links.out" | tr -d '\r')
echo "$report" | sed 's/^/  driver: /'
[ "$rc" = 1 ] || fail "exit code $rc, expected 1 (refusals reported)"

# Nothing outside changed.
[ "$(cat "$out/secret.txt")" = secret ] || fail "written through the file link"
[ "$(cat "$out/hard.txt")" = hard ] || fail "written through the hard link"
[ "$(cat "$out/hard2.txt")" = hard2 ] || fail "copied through the hard link"
[ "$(cat "$out/full/precious.txt")" = precious ] || fail "the linked folder lost its file"
[ -d "$out/empty" ] || fail "the empty folder a removal link pointed to was deleted"
[ "$(ls -A "$out/full")" = precious.txt ] || fail "something was made through the folder link: $(ls -A "$out/full")"

# Inside: the hard links replaced, the file link either replaced (a system
# that shows it) or left as it was, and reported.
[ "$(cat "$app/b.txt")" = "new b" ] && [ ! "$app/b.txt" -ef "$out/hard.txt" ] || fail "b.txt not replaced"
[ "$(cat "$app/copied.txt")" = "new c" ] && [ ! "$app/copied.txt" -ef "$out/hard2.txt" ] || fail "copied.txt not replaced"
[ "$(cat "$app/c.txt")" = "new c" ] || fail "c.txt"
if [ -L "$app/a.txt" ]; then
  grep -q "a.txt: could not be opened: .*link" <<<"$report" || fail "the file link left without a report"
else
  [ "$(cat "$app/a.txt")" = "new a" ] || fail "a.txt neither left nor replaced"
fi
grep -q "directory 'sub\\\\deep': refused: a directory link or junction stands in its way" <<<"$report" ||
  fail "the group behind a link was not refused"
[ -L "$app/sub" ] || fail "the folder link was removed"

# Removals: links never followed; what cannot be removed as itself stays, reported.
[ -L "$app/rm1" ] || [ ! -e "$app/rm1" ] || fail "rm1 is something else now"
[ ! -e "$app/rm2/own.txt" ] || fail "a plain file of a removed tree stayed"
for l in rm1 rm2/dirlink rm2/filelink; do
  if [ -L "$app/$l" ]; then
    grep -q "$(basename "$l"): could not be removed" <<<"$report" || fail "$l left without a report"
  fi
done
[ -f "$app/卸载.exe" ] || fail "no uninstaller"

[ $status = 0 ] && echo "wine link tests passed"
exit $status
