#!/usr/bin/env bash
# A setup executable signed after the build: the sample, built with the
# 64-bit programs, signed with osslsigncode and a throw-away certificate made
# here. The signature verifies, `setupkit test` accepts the file, and the
# installation under Wine installs every file of the sample.
#
# sign_test.sh SETUPKIT SOURCE_DIR WIN64_DIR
set -uo pipefail
setupkit=$(realpath "$1") src=$(realpath "$2") win64=$3
driver="$win64/engine/install_driver.exe"
source "$src/tests/wine/lib.sh"
wine_require "$win64/ui/setup.exe" "$win64/uninstall/uninstall.exe" "$driver"
wine_start
work="$WINE_TMP/sign"
mkdir -p "$work"
status=0
fail() { echo "FAIL: $*"; status=1; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=setupkit test signer" >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; exit 1; }
"$setupkit" build "$src/examples/sample/setup.toml" -o "$work/setup.exe" --quiet \
  --stub "$win64/ui/setup.exe" --uninstaller "$win64/uninstall/uninstall.exe" || exit 1
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "示例行情" -h sha256 \
  -in "$work/setup.exe" -out "$work/signed.exe" >"$work/sign.log" 2>&1 || { cat "$work/sign.log"; exit 1; }
osslsigncode verify -in "$work/signed.exe" -CAfile "$work/cert.pem" >"$work/verify.log" 2>&1 ||
  fail "the signature does not verify: $(tail -5 "$work/verify.log")"
[ "$(stat -c %s "$work/signed.exe")" -gt "$(stat -c %s "$work/setup.exe")" ] || fail "signing added nothing"

# The package is untouched; the certificate table after it is accepted.
"$setupkit" test "$work/signed.exe" >"$work/test.out" 2>&1 || fail "setupkit test: $(cat "$work/test.out")"
grep -q "ok: 10 page streams, 8 files and the uninstaller" "$work/test.out" || fail "setupkit test: $(cat "$work/test.out")"
"$setupkit" extract "$work/signed.exe" -d "$work/out" -q || fail "setupkit extract of the signed file"
(cd "$src/examples/sample/files" && find . -type f) | while read -r f; do
  cmp -s "$work/out/$f" "$src/examples/sample/files/$f" || echo "$f"
done >"$work/differ"
[ ! -s "$work/differ" ] || fail "extract: files differ from the sample's: $(cat "$work/differ")"

# Installed under Wine by the setup program's engine.
C="$WINEPREFIX/drive_c"
"$WINE" "$driver" "Z:$work/signed.exe" 'C:\示例行情' >"$work/install.out" 2>&1
rc=$?
[ "$rc" = 0 ] || fail "install: exit code $rc: $(iconv -f GBK -t UTF-8 "$work/install.out" 2>/dev/null)"
grep -a -q "verdict: ok" "$work/install.out" || fail "install: the signed package was refused"
grep -a -q "files written: 8" "$work/install.out" || fail "install: $(iconv -f GBK -t UTF-8 "$work/install.out")"
for f in readme.txt 行情.exe data/quotes/sh600000.dat; do
  cmp -s "$C/示例行情/$f" "$src/examples/sample/files/$f" || fail "install: $f differs"
done
[ -f "$C/示例行情/卸载.exe" ] || fail "install: no uninstaller"

[ $status = 0 ] && echo "signed setup executable: verified, tested and installed"
exit $status
