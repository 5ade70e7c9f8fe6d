#!/usr/bin/env bash
# Installs fixture packages with install_driver under wine64 and checks the
# results from outside (tests/support/check_install.py): files, bytes, stored times, links
# read back with lnkinfo, copy rules, removals, the uninstaller and its
# trailer, failures reported for damaged, truncated and over-long input;
# the integrity record; a directory that cannot be made stops everything;
# hostile names refuse the package before anything is written.
#
# wine_install.sh INSTALL_DRIVER_EXE MAKE_FIXTURE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../wine/lib.sh"
fixture_test_begin "$@"
for s in install unrecorded empty damaged truncated; do "$make_fixture" "$s" "$fx" || exit 1; done

user=$(basename "$(dirname "$(wine_desktop)")")
status=0
fail() { echo "FAIL: $*"; status=1; }

run_driver() {  # run_driver OUTFILE ARGS...: the driver's exit code in $rc
  local out=$1; shift
  "$WINE" "$driver" "$@" >"$out" 2>"$out.err"
  rc=$?
}

# 1. A full installation over an older one, with things outside the
#    installation directory that the removal list names.
inst="$C/测试目录/Demo App"
mkdir -p "$inst/old" "$C/测试目录/outside" "$C/outside"
echo keep >"$C/测试目录/outside/keep.txt"
echo keep >"$C/outside/keep.txt"
head -c 10000 /dev/zero >"$inst/demo.exe"   # longer than the new one: must be truncated
echo user >"$inst/old/user.txt"
# The older installation's record: its leftovers (old\user.txt) go with the
# removal list. Without one the folder would be the user's, and the entries
# would remove only what this installation wrote.
printf 'SETUPKIT-INSTALL-RECORD 1\r\n' >"$inst/Install.rec"
run_driver "$WINE_TMP/install.out" "Z:$fx/install.exe" 'C:\测试目录\Demo App'
[ "$rc" = 0 ] || fail "install: exit code $rc: $(iconv -f GBK -t UTF-8 "$WINE_TMP/install.out")"
python3 "$here/../support/check_install.py" "$fx/install.expect/install.json" "$WINEPREFIX" 'C:\测试目录\Demo App' \
  --driver "$WINE_TMP/install.out" --user "$user" || status=1

# 2. Installing again where a directory stands in a file's place: that file
#    cannot be opened, the failure is reported, the directory keeps its
#    content; everything else is written again.
rm -f "$inst/说明.txt"
mkdir -p "$inst/说明.txt"
echo mine >"$inst/说明.txt/mine.txt"
run_driver "$WINE_TMP/blocked.out" "Z:$fx/install.exe" 'C:\测试目录\Demo App'
[ "$rc" = 1 ] || fail "blocked: exit code $rc"
tr -d '\r' <"$WINE_TMP/blocked.out" | grep "^failed: 1$" >/dev/null || fail "blocked: $(iconv -f GBK -t UTF-8 "$WINE_TMP/blocked.out")"
iconv -f GBK -t UTF-8 "$WINE_TMP/blocked.out" | grep '说明.txt: could not be opened' >/dev/null || fail "blocked file not reported"
[ "$(cat "$inst/说明.txt/mine.txt")" = mine ] || fail "the directory in the file's place lost its content"

# The same package as a bare package file (no stub): the same files.
tail -c +258049 "$fx/install.exe" >"$fx/install.pkg"
run_driver "$WINE_TMP/bare.out" "Z:$fx/install.pkg" 'C:\bare'
[ "$rc" = 0 ] && grep -a -q "files written: 13" "$WINE_TMP/bare.out" || fail "bare package: $rc $(cat "$WINE_TMP/bare.out")"
cmp -s "$C/bare/big.bin" "$fx/install.expect/files/big.bin" || fail "bare package: big.bin differs"

# 2b. The integrity record: another writer's package (none) installs; one
#     changed byte (in the padding's record or the package) installs nothing.
run_driver "$WINE_TMP/unrec.out" "Z:$fx/unrecorded.exe" 'C:\unrecorded'
[ "$rc" = 0 ] && grep -a -q "integrity: no integrity record" "$WINE_TMP/unrec.out" &&
  cmp -s "$C/unrecorded/big.bin" "$fx/install.expect/files/big.bin" || fail "unrecorded: $rc $(cat "$WINE_TMP/unrec.out")"
python3 - "$fx/install.exe" "$fx/changed.exe" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
d[len(d) - 100] ^= 1
open(sys.argv[2], "wb").write(d)
PY
run_driver "$WINE_TMP/changed.out" "Z:$fx/changed.exe" 'C:\changed'
[ "$rc" = 3 ] && grep -a -q "integrity: damaged" "$WINE_TMP/changed.out" || fail "changed: $rc $(cat "$WINE_TMP/changed.out")"
[ ! -e "$C/changed" ] || fail "changed: something was installed"

# 3. No groups, no shortcuts, an empty group name: the trailer ends with the
#    Programs folder and a backslash. The installation directory exists.
mkdir -p "$C/空"
run_driver "$WINE_TMP/empty.out" "Z:$fx/empty.exe" 'C:\空'
[ "$rc" = 0 ] || fail "empty: exit code $rc"
python3 "$here/../support/check_install.py" "$fx/empty.expect/install.json" "$WINEPREFIX" 'C:\空' \
  --driver "$WINE_TMP/empty.out" --user "$user" || status=1
# ... and without it the installation makes it, as it makes any.
run_driver "$WINE_TMP/empty2.out" "Z:$fx/empty.exe" 'C:\nowhere'
[ "$rc" = 0 ] && [ -f "$C/nowhere/卸载.exe" ] || fail "empty without directory: exit code $rc"

# 3b. A directory that cannot be made (a drive that does not exist, a file
#     in the way): nothing at all is done, no links, no program group.
echo file >"$C/blocker"
for dir in 'Q:\nodrive\app' 'C:\blocker\app'; do
  run_driver "$WINE_TMP/nodir.out" "Z:$fx/install.exe" "$dir"
  [ "$rc" = 1 ] || fail "$dir: exit code $rc"
  grep -a -q "stopped: yes" "$WINE_TMP/nodir.out" && tr -d '\r' <"$WINE_TMP/nodir.out" | grep "^failed: 1$" >/dev/null &&
    grep -a -q "installation directory could not be created" "$WINE_TMP/nodir.out" ||
    fail "$dir: $(iconv -f GBK -t UTF-8 "$WINE_TMP/nodir.out")"
done
[ "$(cat "$C/blocker")" = file ] || fail "the file in the way was changed"
desk=$(wine_desktop); progs=$(wine_programs)
before_links=$(find "$desk" "$progs" -newer "$C/blocker" | wc -l)
[ "$before_links" = 0 ] || fail "links or folders made for a directory that does not exist: $(find "$desk" "$progs" -newer "$C/blocker")"

# 4. A damaged file stream between two good files.
run_driver "$WINE_TMP/damaged.out" "Z:$fx/damaged.exe" 'C:\damaged'
[ "$rc" = 1 ] || fail "damaged: exit code $rc"
python3 "$here/../support/check_install.py" "$fx/damaged.expect/install.json" "$WINEPREFIX" 'C:\damaged' \
  --driver "$WINE_TMP/damaged.out" --user "$user" || status=1

# 5. A truncated package: refused by the loader, nothing installed; forced,
#    the short uninstaller stream is reported as damaged.
run_driver "$WINE_TMP/truncated.out" "Z:$fx/truncated.exe" 'C:\truncated'
[ "$rc" = 3 ] || fail "truncated: exit code $rc"
grep -a -q "verdict: refused: package is incomplete" "$WINE_TMP/truncated.out" || fail "truncated: no verdict"
[ ! -e "$C/truncated" ] || fail "truncated: something was installed"
run_driver "$WINE_TMP/forced.out" --force "Z:$fx/truncated.exe" 'C:\truncated'
[ "$rc" = 1 ] || fail "forced: exit code $rc"
grep -a -q "damaged: 1" "$WINE_TMP/forced.out" || fail "forced: $(cat "$WINE_TMP/forced.out")"
iconv -f GBK -t UTF-8 "$WINE_TMP/forced.out" | grep '卸载.exe: package file ends inside a stream' >/dev/null ||
  fail "forced: uninstaller not named: $(iconv -f GBK -t UTF-8 "$WINE_TMP/forced.out")"

# 6. An installation directory so long that some joined paths pass 255
#    bytes (243 + "\\data\\fonts\\f.ttf"): those files fail, none is written
#    under a cut name, the shorter ones are installed.
name=$(printf 'L%.0s' $(seq 1 240))
run_driver "$WINE_TMP/long.out" "Z:$fx/install.exe" "C:\\$name"
[ "$rc" = 1 ] || fail "long: exit code $rc"
grep -a -q "path longer than 255 bytes" "$WINE_TMP/long.out" || fail "long: no failure reported"
[ -f "$C/$name/demo.exe" ] && [ -f "$C/$name/big.bin" ] || fail "long: short paths were not installed"
python3 - "$C/$name" "$fx/install.expect/files" <<'PY' || fail "long: a cut name was created"
import os, sys
allowed = {"卸载.exe", "Install.rec", "y-saved.tmp"}
for _root, dirs, files in os.walk(sys.argv[2]):
    allowed.update(dirs, files)
bad = [n for _root, dirs, files in os.walk(sys.argv[1]) for n in dirs + files if n not in allowed]
print("unexpected names:", bad) if bad else None
sys.exit(1 if bad else 0)
PY

# 7. Hostile names: every one refuses the whole package before anything is
#    written; the installation directory is not even made, and nothing
#    appears outside it (a victim folder beside it stays as it was).
mkdir -p "$C/h/victim"
echo precious >"$C/h/victim/precious"
for s in hostile-dotdot-dir hostile-dotdot-name hostile-slash-dotdot hostile-dots-spaces hostile-absolute-dir \
         hostile-drive hostile-device hostile-device-dir hostile-stream-colon hostile-copy-outside \
         hostile-remove-outside hostile-remove-absolute hostile-remove-self; do
  "$make_fixture" "$s" "$fx" || exit 1
  before=$(find "$C" -newer "$C/h/victim/precious" | grep -v '^'"$C"'/windows' | wc -l)
  run_driver "$WINE_TMP/$s.out" "Z:$fx/$s.exe" 'C:\h\app'
  [ "$rc" = 1 ] && grep -a -q "stopped: yes" "$WINE_TMP/$s.out" && grep -a -q "refused: 1" "$WINE_TMP/$s.out" ||
    fail "$s: $rc $(iconv -f GBK -t UTF-8 "$WINE_TMP/$s.out")"
  [ ! -e "$C/h/app" ] || fail "$s: the installation directory was made"
  [ "$(ls -A "$C/h")" = victim ] && [ "$(ls -A "$C/h/victim")" = precious ] || fail "$s: $(ls -R "$C/h")"
  after=$(find "$C" -newer "$C/h/victim/precious" | grep -v '^'"$C"'/windows' | wc -l)
  [ "$before" = "$after" ] || fail "$s: something was written: $(find "$C" -newer "$C/h/victim/precious" | grep -v windows)"
done

[ $status = 0 ] && echo "wine install tests passed"
exit $status
