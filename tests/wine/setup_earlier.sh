#!/usr/bin/env bash
# The folder of an installation that is there already, under Wine:
#  - after /S into a folder, /S without /D= installs there again (the log
#    says so), /D= always wins, and of two installations the newest is taken;
#  - a product of the same name with another identifier ([product] id)
#    stays apart, both ways;
#  - an entry whose folder is gone, is no whole path, is protected, a file,
#    of another type, too long or without a code page 936 form is ignored
#    (logged) and the package's directory used: here one the setup program
#    refuses, so that nothing is written;
#  - the wizard offers the folder on its directory page and installs there;
#  - /LOG= after a bad switch gets the refusal, from the setup program and
#    the uninstaller alike.
#
# setup_earlier.sh SETUPKIT STUB UNINSTALLER MAKE_TEST_SETUP OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=lib.sh
source "$root/tests/wine/lib.sh"
# shellcheck source=setup_walk.sh
source "$root/tests/wine/setup_walk.sh"
fixture=$4
sample_test_begin "$1" "$2" "$3" "$5"
wine_require "$fixture"
OUT=$out WALK_SHOTS=$out/shots
mkdir -p "$WALK_SHOTS"

pack_sample "$out/setup.exe"
# Two products of the sample's name, each with an identifier of its own and
# a default folder of its own; and a third package of the first one whose
# default folder the setup program refuses (a warning to the packer).
product_with() {  # product_with NAME ID INSTALL_DIR
  cp -r "$root/examples/sample" "$out/$1"
  sed -i "s/^\[product\]\$/[product]\nid = \"$2\"/; s|^install_dir = .*|install_dir = '${3//\\/\\\\}'|" \
    "$out/$1/setup.toml"
  grep -qF "install_dir = '$3'" "$out/$1/setup.toml" || fail "$1: install_dir not set"
  "$setupkit" build "$out/$1/setup.toml" -o "$out/$1.exe" --stub "$stub" --uninstaller "$uninstaller" --quiet
}
product_with ida com.example.a 'C:\Program Files\示例行情 A'
product_with idb com.example.b 'C:\Program Files\示例行情 B'
product_with refused com.example.a 'C:\windows\示例行情'
"$fixture" --stub "$stub" -o "$out/demo.exe" --expect "$out/expect.json" --uninstaller "$uninstaller"

wine_start
C="$WINEPREFIX/drive_c"
for exe in setup ida idb refused demo; do cp "$out/$exe.exe" "$C/$exe.exe"; done

run() {  # run EXPECTED ARGS...
  local expected=$1; shift
  local rc=0
  (cd "$C" && "$WINE" "$@") >/dev/null 2>&1 || rc=$?
  [ "$rc" = "$expected" ] || fail "$* gave exit code $rc, expected $expected"
}
# logged LOG KIND [RESULT [PATH [REASON-START]]]: LOG (a Linux path) has a
# line of those fields; "*" stands for any.
logged() {
  python3 - "$@" <<'PY'
import sys
log, want = sys.argv[1], sys.argv[2:]
lines = [l.split("\t") for l in open(log, encoding="utf-8-sig").read().splitlines()]
def fits(l):
    return len(l) >= len(want) and all(
        w == "*" or (l[i].startswith(w) if i == 3 else l[i] == w) for i, w in enumerate(want))
hit = [l for l in lines if fits(l)]
if not hit:
    sys.exit("no line %s in %s:\n%s" % (want, log, "\n".join("\t".join(l) for l in lines)))
PY
}
not_logged() {  # not_logged LOG KIND
  ! grep -q "^$2"$'\t' "$1" || fail "$1 has a $2 line: $(grep "^$2"$'\t' "$1")"
}
uninstall_list='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
entries() {  # entries PREFIX: how many entries' names start with PREFIX
  "$WINE" reg query "$uninstall_list" 2>/dev/null | iconv -f GBK -t UTF-8 | tr -d '\r' |
    grep -c "\\\\Uninstall\\\\$1" || true
}
first='C:\First Place\示例 行情'

step "/S without /D= installs where the product is"
run 0 'C:\setup.exe' /S "/D=$first"
run 0 'C:\setup.exe' /S '/LOG=C:\again.log'
logged "$C/again.log" earlier note "$first" "this product's installation (entry 示例行情_" || fail "not said"
logged "$C/again.log" directory ok "$first" || fail "not installed into $first"
[ ! -e "$C/Program Files/示例行情" ] || fail "installed into the package's directory too"
[ "$(entries 示例行情_)" = 1 ] || fail "$(entries 示例行情_) entries, expected the one of $first"
# /D= wins and is not even compared; of two installations the newest one.
run 0 'C:\setup.exe' /S '/LOG=C:\dwins.log' '/D=C:\Elsewhere'
not_logged "$C/dwins.log" earlier
logged "$C/dwins.log" directory ok 'C:\Elsewhere' || fail "/D= did not win"
run 0 'C:\setup.exe' /S '/LOG=C:\newest.log'
logged "$C/newest.log" earlier note 'C:\Elsewhere' "this product's" || fail "not the newest installation"
run 0 'C:\Elsewhere\卸载.exe' /S
wine_wait_uninstaller_copy 60 || fail "the uninstaller's copy did not end"
run 0 'C:\setup.exe' /S '/LOG=C:\back.log'
logged "$C/back.log" earlier note "$first" "this product's" || fail "not the one left"
echo "ok: the earlier folder with /S, /D= first, the newest of two"

step "Another identifier stays apart"
run 0 'C:\ida.exe' /S '/D=C:\IdA'
run 0 'C:\idb.exe' /S '/LOG=C:\idb.log'
not_logged "$C/idb.log" earlier
logged "$C/idb.log" directory ok 'C:\Program Files\示例行情 B' || fail "B did not go to its own default"
run 0 'C:\ida.exe' /S '/LOG=C:\ida.log'
logged "$C/ida.log" earlier note 'C:\IdA' "this product's installation (entry 示例行情_com.example.a)" ||
  fail "A did not find its folder"
# Newer, but of another identifier: the package without one keeps to its own.
run 0 'C:\setup.exe' /S '/LOG=C:\noid.log'
logged "$C/noid.log" earlier note "$first" "this product's" || fail "the package without an identifier strayed"
echo "ok: identifiers kept apart"

step "Entries that cannot be used are ignored"
# The package refused.exe is product A with a default folder the setup
# program refuses: where it does not take the entry's folder, it stops with
# exit code 4 before writing anything.
key="$uninstall_list\\示例行情_com.example.a"
plant() {  # plant TYPE LOCATION
  "$WINE" reg add "$key" /v InstallLocation /t "$1" /d "$2" /f >/dev/null 2>&1 || fail "reg add $2"
  "$WINE" reg add "$key" /v UninstallString /t REG_SZ /d "\"$2\\卸载.exe\"" /f >/dev/null 2>&1 || fail "reg add"
}
run 0 'C:\refused.exe' /S '/LOG=C:\taken.log'
logged "$C/taken.log" directory ok 'C:\IdA' || fail "the entry's folder not taken over the refused default"
echo file >"$C/afile"
long="C:\\$(printf 'x%.0s' $(seq 300))"
while IFS='|' read -r type location why; do
  plant "$type" "$location"
  rm -f "$C/stale.log"
  run 4 'C:\refused.exe' /S '/LOG=C:\stale.log'
  shown=$location
  [[ $why != InstallLocation* ]] || shown=  # no folder taken from the entry
  logged "$C/stale.log" earlier note "$shown" "ignored (entry 示例行情_com.example.a): $why" ||
    fail "$location ($type)"
  logged "$C/stale.log" directory REFUSED 'C:\windows\示例行情' || fail "$location: not the package's directory"
  echo "ok: ignored: $location ($type)"
done <<EOF
REG_SZ|IdA|安装路径必须是完整的路径
REG_SZ|C:\\windows|
REG_SZ|C:\\afile|the folder is gone
REG_SZ|C:\\Gone\\Away|the folder is gone
REG_EXPAND_SZ|C:\\IdA|InstallLocation not a string (REG_SZ)
REG_SZ|$long|InstallLocation too long
REG_SZ|$long$long|InstallLocation too long
REG_SZ|C:\\Zoë|InstallLocation without a code page 936 form
EOF
[ ! -e "$C/windows/示例行情" ] || fail "written into the refused default"
[ ! -e "$C/Gone" ] || fail "the gone folder was made"
echo "ok: unusable entries ignored, nothing written"

step "The wizard offers the folder"
wizard='C:\Earlier Wizard\演示 目录'
run 0 'C:\demo.exe' /S "/D=$wizard"
TITLE="欢迎使用演示产品 2.5 "
PAGE_SPOT=(200 40)
walk_to_directory "$C/demo.exe" '/LOG=C:\wizard.log'
walk_settle "$S" || fail "window $S never stopped changing"
walk_shot 01-directory-offered >/dev/null
walk_key Return
# The folder holds this product already: the page asks before replacing it.
walk_answer_box "安装路径" 30 02-replace-question y "question about the installed product"
walk_wait_colour "$S" "${PAGE_SPOT[@]}" "245 245 190" || fail "no progress page"
wait_for 120 walk_next_enabled "$S" || fail "Finish never became available"
walk_key Return
walk_gone "$S" || fail "Finish did not close the wizard"
walk_wait_exit || fail "the setup program did not end"
[ "$WALK_RC" = 0 ] || fail "the wizard ended with $WALK_RC"
logged "$C/wizard.log" earlier note "$wizard" "this product's installation (entry 演示产品_" || fail "not logged"
logged "$C/wizard.log" directory ok "$wizard" || fail "the wizard did not install into $wizard"
[ ! -e "$C/演示软件" ] || fail "the wizard installed into the package's directory"
echo "ok: the wizard offered $wizard"

step "/LOG= after a bad switch"
printf 'the previous run\r\n' >"$C/args.log"
run 4 'C:\setup.exe' /S /FONT=7 '/LOG=C:\args.log'
logged "$C/args.log" arguments REFUSED '*' "报价字体只能是 0、1 或 2：/FONT=7" ||
  fail "the refusal is not in the log"
logged "$C/args.log" total "0 ok, 1 failed" "exit code 4" || fail "no totals"
if grep -q 'the previous run' "$C/args.log"; then fail "the previous run's log is still there"; fi
run 4 "$first\\卸载.exe" /bogus /S '/LOG=C:\u-args.log'
logged "$C/u-args.log" arguments REFUSED || fail "the uninstaller's refusal is not in its log"
[ -f "$C/First Place/示例 行情/卸载.exe" ] || fail "the uninstaller removed something"
echo "ok: refusals logged wherever /LOG= stands"
echo "screenshots: $WALK_SHOTS"
echo PASS
