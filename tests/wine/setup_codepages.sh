#!/usr/bin/env bash
# The setup program and its uninstaller on Windows systems of other code
# pages. The package's strings are code page 936 bytes whatever the system's
# code page is; Wine takes its system code page from the Unix locale:
# zh_CN.UTF-8 936, en_US.UTF-8 1252, zh_TW.UTF-8 950.
#
# Under each of the three, in a prefix of its own: the sample product and
# the fixture's product (Chinese names everywhere, links read back exactly)
# installed with /S from setup files named in Chinese, into folders named in
# Chinese (the sample's holding the user's own Rur.ini with Chinese text),
# checked (check_install.py for the fixture), captured (codepages.py: every
# file's name, bytes and times, Install.rec, Rur.ini, the uninstaller with
# its trailer, the links and what lnkinfo reads in them, the entry among the
# installed programs, the log) and removed by their uninstallers. What the
# systems of code pages 1252 and 950 leave must be byte for byte what the
# code page 936 system leaves, the uninstallers' logs too; the user's
# Rur.ini must come back as it was.
#
# Under 1252 also the wizard, walked with window titles read back and
# screenshots kept: a /D= that code page 936 cannot write is refused with a
# message box; a walk from the welcome dialog to Finish installs into the
# package's Chinese default folder. And a user whose profile folder is named
# in Korean: the installation is refused before anything is written, with
# /S (exit code 5, the log) and in the wizard (a message box, exit code 5).
#
#   setup_codepages.sh SETUPKIT STUB UNINSTALLER MAKE_TEST_SETUP OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
setupkit=$1 stub=$2 uninstaller=$3 fixture=$4 OUT=$5
# shellcheck source=lib.sh
source "$here/lib.sh"
# shellcheck source=setup_walk.sh
source "$here/setup_walk.sh"
for f in "$setupkit" "$stub" "$uninstaller" "$fixture"; do
  [ -f "$f" ] || { echo "skipped: $f is not built"; exit 77; }
done
for tool in Xvfb xdotool lnkinfo iconv; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
for loc in zh_CN en_US zh_TW; do
  locale -a 2>/dev/null | grep -i "^$loc\.utf-\?8$" >/dev/null ||
    { echo "skipped: no $loc.UTF-8 locale (scripts/deps.sh generates it)"; exit 77; }
done
rm -rf "$OUT" && mkdir -p "$OUT"
CP="python3 $here/codepages.py"
start=$SECONDS

"$setupkit" build "$root/examples/sample/setup.toml" -o "$OUT/sample.exe" --stub "$stub" \
  --uninstaller "$uninstaller" --quiet
"$fixture" --project "$OUT/product" --expect "$OUT/expect.json" --uninstaller "$uninstaller" >/dev/null
"$setupkit" build "$OUT/product/setup.toml" -o "$OUT/fixture.exe" --stub "$stub" --quiet
SAMPLE_EXE='示例行情 1.0 setup.exe'
FIXTURE_EXE='演示产品 2.5 安装.exe'
SAMPLE_DIR='C:\Apps\示例行情'
FIXTURE_DIR='C:\Apps\演示 产品'
# The user's own settings file in the sample's folder, code page 936 text.
printf '; 用户自己的设置\r\n[用户]\r\n名称=张三\r\n' | iconv -f UTF-8 -t GBK >"$OUT/user-rur.ini"

# run EXPECTED ARGS...: a program under Wine, from C:\; its exit code checked.
run() {
  local expected=$1 rc=0
  shift
  (cd "$C" && "$WINE" "$@") >/dev/null 2>&1 || rc=$?
  [ "$rc" = "$expected" ] || fail "$* gave exit code $rc, expected $expected"
}
linux() { python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import check_install as c; print(c.to_linux(*sys.argv[2:]))' \
            "$root/tests/support" "$WINEPREFIX" "$1"; }
key_of() { python3 "$root/tests/support/uninstall_key.py" "$1" "$2"; }
# start_locale LOCALE CODEPAGE: a fresh prefix under the locale, whose system
# code page must be CODEPAGE; the setup files copied to C:\dl.
start_locale() {
  export SETUPKIT_WINE_LOCALE=$1
  wine_start
  C=$WINEPREFIX/drive_c
  local acp
  acp=$("$WINE" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
        tr -d '\r' | awk '$1 == "ACP" { print $3 }')
  [ "$acp" = "$2" ] || fail "$1: the system code page is '$acp', not $2"
  mkdir -p "$C/dl" "$C/logs"
  cp "$OUT/sample.exe" "$C/dl/$SAMPLE_EXE"
  cp "$OUT/fixture.exe" "$C/dl/$FIXTURE_EXE"
}
# stop_locale: the prefix and, when it was the prefix's own, the display go.
stop_locale() { wine_stop; }
# gone WINDOWS-DIR [LEFT]: waits until the folder holds nothing but LEFT
# (nothing at all: it is gone), the uninstaller's copy finishing.
gone() {
  local dir
  dir=$(linux "$1")
  if [ -z "${2:-}" ]; then
    wait_for 30 bash -c '[ ! -e "$1" ]' _ "$dir" || fail "left after uninstalling: $(ls -A "$dir")"
  else
    wait_for 30 bash -c '[ "$(ls -A "$1")" = "$2" ]' _ "$dir" "$2" || fail "left after uninstalling: $(ls -A "$dir")"
  fi
}

# installs LOCALE CODEPAGE: the two products installed, captured, checked and
# removed; what they left goes to OUT/LOCALE.
installs() {
  local loc=$1 dir=$OUT/$1 key
  mkdir -p "$dir"
  step "$loc: the sample with /S, into a folder holding the user's Rur.ini"
  mkdir -p "$(linux "$SAMPLE_DIR")"
  cp "$OUT/user-rur.ini" "$(linux "$SAMPLE_DIR")/Rur.ini"
  run 0 "C:\\dl\\$SAMPLE_EXE" /S /ORDERBOARD=1 '/LOG=C:\logs\sample.log' "/D=$SAMPLE_DIR"
  key=$(key_of 示例行情 "$SAMPLE_DIR")
  "$WINE" reg export "$key" 'C:\logs\sample.reg' /y >/dev/null 2>&1 || fail "$loc: no entry $key"
  python3 - "$C/logs/sample.reg" "$SAMPLE_DIR" "$here" <<'PY' || fail "$loc: the sample's entry among the installed programs"
import sys
sys.path.insert(0, sys.argv[3])
import codepages
got, d = codepages.read_export(sys.argv[1]), sys.argv[2]
want = {"DisplayName": "示例行情", "DisplayVersion": "1.0", "Publisher": "示例科技", "InstallLocation": d,
        "UninstallString": '"%s\\卸载.exe"' % d, "DisplayIcon": d + "\\行情.exe"}
for name, value in want.items():
    assert got.get(name) == ["REG_SZ", value], (name, got.get(name), value)
PY
  $CP snapshot "$WINEPREFIX" "$SAMPLE_DIR" "$C/logs/sample.reg" "$C/logs/sample.log" "$dir/sample.json" ||
    fail "$loc: the sample's installation"

  step "$loc: the fixture's product with /S"
  run 0 "C:\\dl\\$FIXTURE_EXE" /S /ORDERBOARD=1 /FONT=2 '/LOG=C:\logs\fixture.log' "/D=$FIXTURE_DIR"
  key=$(key_of 演示产品 "$FIXTURE_DIR")
  "$WINE" reg export "$key" 'C:\logs\fixture.reg' /y >/dev/null 2>&1 || fail "$loc: no entry $key"
  python3 "$root/tests/support/check_install.py" "$OUT/expect.json" "$WINEPREFIX" "$FIXTURE_DIR" 1 2 \
    --user "$(basename "$(wine_user_dir)")" || fail "$loc: the fixture's installation"
  $CP snapshot "$WINEPREFIX" "$FIXTURE_DIR" "$C/logs/fixture.reg" "$C/logs/fixture.log" "$dir/fixture.json" ||
    fail "$loc: the fixture's installation"

  step "$loc: both removed by their uninstallers"
  run 0 "$SAMPLE_DIR\\卸载.exe" /S '/LOG=C:\logs\sample-uninstall.log'
  run 0 "$FIXTURE_DIR\\卸载.exe" /S '/LOG=C:\logs\fixture-uninstall.log'
  gone "$SAMPLE_DIR" Rur.ini
  cmp "$OUT/user-rur.ini" "$(linux "$SAMPLE_DIR")/Rur.ini" || fail "$loc: the user's Rur.ini is not as it was"
  gone "$FIXTURE_DIR"
  local left
  left=$(find "$(wine_desktop)" "$(wine_programs)" -name '*示例行情*' -o -name '*演示产品*')
  [ -z "$left" ] || fail "$loc: left after uninstalling: $left"
  for key in "$(key_of 示例行情 "$SAMPLE_DIR")" "$(key_of 演示产品 "$FIXTURE_DIR")"; do
    ! "$WINE" reg query "$key" >/dev/null 2>&1 || fail "$loc: the entry $key is left"
  done
  cp "$C/logs/"*.log "$dir/"
}

same() {  # same NAME: OUT/en_US.UTF-8/NAME and OUT/zh_TW.UTF-8/NAME are OUT/zh_CN.UTF-8/NAME
  local loc
  for loc in en_US.UTF-8 zh_TW.UTF-8; do
    case $1 in
      *.json) $CP same "$OUT/zh_CN.UTF-8/$1" "$OUT/$loc/$1" || fail "$loc: $1 differs from code page 936's" ;;
      *) cmp "$OUT/zh_CN.UTF-8/$1" "$OUT/$loc/$1" || fail "$loc: $1 differs from code page 936's" ;;
    esac
  done
}

# --- 936, 1252, 950: the same results ---------------------------------------
for pair in zh_CN.UTF-8:936 en_US.UTF-8:1252 zh_TW.UTF-8:950; do
  loc=${pair%:*}
  start_locale "$loc" "${pair#*:}"
  installs "$loc"
  if [ "$loc" = en_US.UTF-8 ]; then
    # --- The wizard under 1252 --------------------------------------------
    WALK_SHOTS=$OUT/shots
    mkdir -p "$WALK_SHOTS"
    TITLE="欢迎使用演示产品 2.5 "
    PAGE_SPOT=(200 40)
    # Message boxes are the system's, in its message font: a Western Windows
    # links that font to its East Asian fonts for the characters it lacks, and
    # so does this prefix from here on, so that the screenshot can be read.
    "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
      /t REG_MULTI_SZ /d 'wqy-zenhei.ttc,WenQuanYi Zen Hei' /f >/dev/null 2>&1
    step "$loc: the wizard from the welcome dialog to Finish"
    walk_start "$C/dl/$FIXTURE_EXE" "$WALK_SHOTS"
    W=$(walk_window "$TITLE" 60) || fail "no welcome dialog titled '$TITLE'"
    walk_settle "$W" || fail "the welcome dialog never stopped painting"
    walk_shot 01-welcome >/dev/null
    walk_key Return
    walk_gone "$W" || fail "the welcome dialog stayed after 开始安装"
    S=$(walk_window "$TITLE") || fail "no wizard titled '$TITLE'"
    walk_wait_colour "$S" "${PAGE_SPOT[@]}" "210 240 200" || fail "the order-board page does not show"
    walk_settle "$S" || fail "the wizard never stopped painting"
    walk_shot 02-order-board >/dev/null
    walk_key Return
    walk_wait_colour "$S" "${PAGE_SPOT[@]}" "245 225 200" || fail "the font page does not show"
    walk_settle "$S" || fail "the wizard never stopped painting"
    walk_shot 03-font >/dev/null
    walk_key Return
    walk_wait_colour "$S" "${PAGE_SPOT[@]}" "235 210 240" || fail "the directory page does not show"
    walk_settle "$S" || fail "the wizard never stopped painting"
    walk_shot 04-directory >/dev/null
    [ "$(xdotool getwindowname "$S")" = "$TITLE" ] || fail "the wizard's title is '$(xdotool getwindowname "$S")'"
    # A folder code page 936 cannot name is refused on the page; one named in
    # Chinese is taken.
    walk_key Home shift+End BackSpace
    walk_type 'C:\Zoë\演示'
    walk_key Return
    walk_answer_box "安装路径" 15 05-refused-typed Return "message for C:\Zoë\演示"
    walk_wait_colour "$S" "${PAGE_SPOT[@]}" "235 210 240" 5 || fail "the wizard left the directory page after C:\Zoë\演示"
    [ ! -e "$C/Zoë" ] || fail "something was made for C:\Zoë\演示"
    walk_key Home shift+End BackSpace
    walk_type 'C:\演示 安装\Demo'
    walk_key Return
    walk_wait_colour "$S" "${PAGE_SPOT[@]}" "245 245 190" || fail "the progress page does not show"
    wait_for 120 walk_next_enabled "$S" || fail "Finish never became available"
    walk_settle "$S" || fail "the wizard never stopped painting"
    walk_shot 06-done >/dev/null
    walk_key Return
    walk_gone "$S" || fail "the wizard stayed open after Finish"
    walk_wait_exit || fail "the setup program did not end"
    [ "$WALK_RC" = 0 ] || fail "the wizard's installation ended with $WALK_RC"
    python3 "$root/tests/support/check_install.py" "$OUT/expect.json" "$WINEPREFIX" 'C:\演示 安装\Demo' 0 1 \
      --user "$(basename "$(wine_user_dir)")" || fail "the wizard's installation"
    step "$loc: the wizard refuses a /D= that code page 936 cannot write"
    walk_start "$C/dl/$FIXTURE_EXE" "$WALK_SHOTS" '/D=C:\Zoë\Demo'
    walk_answer_box "安装程序" 60 07-refused-directory Return "message for /D=C:\\Zoë\\Demo"
    walk_wait_exit || fail "the setup program did not end"
    [ "$WALK_RC" = 4 ] || fail "/D=C:\\Zoë\\Demo in the wizard gave exit code $WALK_RC, expected 4"
    [ ! -e "$C/Zoë" ] || fail "something was made for /D=C:\\Zoë\\Demo"

    echo "screenshots: $WALK_SHOTS"
  fi
  stop_locale
done
step "the results under 1252 and 950 against 936"
for name in sample.json fixture.json sample-uninstall.log fixture-uninstall.log; do same "$name"; done
echo "ok: byte for byte the same files, times, links, Rur.ini, records, trailers, entries and logs"

# --- A profile folder named in Korean -----------------------------------------
step "a user whose profile folder code page 936 cannot write"
export USER=김민준
start_locale zh_CN.UTF-8 936
before=$(cd "$C" && find . -path ./logs -prune -o -path "./users/$USER/AppData/Local/Temp" -prune -o -print | sort)
run 5 "C:\\dl\\$SAMPLE_EXE" /S '/LOG=C:\logs\korean.log' "/D=$SAMPLE_DIR"
python3 - "$C/logs/korean.log" <<'PY' || fail "the log of the refusal: $(cat "$C/logs/korean.log")"
import sys
lines = [l.split("\t") for l in open(sys.argv[1], encoding="utf-8-sig").read().splitlines()]
refused = [l for l in lines if l[1] == "REFUSED"]
assert len(refused) == 1 and refused[0][0] == "desktop", lines
assert refused[0][2] == "C:\\users\\김민준\\Desktop", refused
assert "code page 936" in refused[0][3], refused
assert lines[-1][2] == "exit code 5", lines[-1]
PY
WALK_SHOTS=$OUT/shots
walk_start "$C/dl/$SAMPLE_EXE" "$WALK_SHOTS"
walk_answer_box "安装程序" 60 08-profile-refused Return "message for the Korean profile folder"
walk_wait_exit || fail "the setup program did not end"
[ "$WALK_RC" = 5 ] || fail "the wizard gave exit code $WALK_RC for the Korean profile folder, expected 5"
after=$(cd "$C" && find . -path ./logs -prune -o -path "./users/$USER/AppData/Local/Temp" -prune -o -print | sort)
[ "$before" = "$after" ] || fail "written although refused: $(diff <(echo "$before") <(echo "$after"))"
stop_locale
echo "ok: refused before anything was written, with /S and in the wizard"
echo "PASS in $((SECONDS - start)) s"
