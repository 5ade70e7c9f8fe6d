#!/usr/bin/env bash
# The setup file's own icon and version block ([setup] in the manifest), read
# back from packed setups by readers of their own (Debian's python3-pefile,
# wrestool and icotool from icoutils); the packed setup then signed and
# verified, read by setupkit test and info, and installed by the setup
# program itself under Wine (/S), classic and solid: with a small icon the
# solid one installs the setup program's own uninstaller; an icon that does
# not fit beside that copy takes its room, and the uninstaller travels in the
# stream. An icon too large for the release setup program is refused with
# the sizes.
#
# setup_file_test.sh SETUPKIT SOURCE_DIR WIN64_DIR WIN32_DIR
set -uo pipefail
setupkit=$(realpath "$1") src=$(realpath "$2") win64=$3 win32=$4
source "$src/tests/wine/lib.sh"
wine_require "$win64/ui/setup.exe" "$win64/uninstall/uninstall.exe"
for tool in /usr/bin/python3 wrestool icotool osslsigncode; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
/usr/bin/python3 -c 'import pefile' 2>/dev/null || { echo "skipped: no python3-pefile"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-file.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# The sample with a publisher's icon (bitmaps of 16, 32 and 48 pixels, an
# 8-bit one, and a PNG of 256) and version texts.
cp -r "$src/examples/sample" "$work/sample"
python3 "$src/tests/tools/pack/make_icon.py" "$work/sample/product.ico" 16 32 48 32:8 256:png
python3 "$src/tests/tools/pack/make_icon.py" "$work/sample/small.ico" 16 32
# Too large to fit beside the 64-bit setup program's copy of the uninstaller
# (56 KiB; about 46 KiB are free beside it, 71 KiB without it).
python3 "$src/tests/tools/pack/make_icon.py" "$work/sample/wide.ico" 16 32 48 96 32:8 256:png
cat >>"$work/sample/setup.toml" <<'EOF'

[setup]
icon = "product.ico"
product_version = "1.0 正式版"
file_version = "1.0.3.27"
company = "示例科技有限公司"
copyright = "© 2026 示例科技有限公司"
EOF

# build NAME STUB_DIR [ARGS...]: packs the sample with that build's programs.
build() {
  local name=$1 dir=$2; shift 2
  "$setupkit" build "$work/sample/setup.toml" -o "$work/$name.exe" --quiet --stub "$dir/ui/setup.exe" \
    --uninstaller "$dir/uninstall/uninstall.exe" "$@" 2>"$work/$name.err" ||
    { fail "build $name: $(cat "$work/$name.err")"; return 1; }
}

# readback NAME STUB_DIR OWN [ICON]: the version block, the icon (product.ico)
# and the headers of NAME.exe, against the manifest and the setup program it
# was built from; OWN: own when it keeps its copy of the uninstaller.
readback() {
  local name=$1 dir=$2 own=$3 ico=$work/sample/${4:-product.ico}
  /usr/bin/python3 - "$work/$name.exe" "$dir/ui/setup.exe" "$ico" "$own" <<'PY' ||
import struct, sys
import pefile
exe, stub_path, ico, own = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "own"
data = open(exe, "rb").read()
pe = pefile.PE(data=data)
assert not pe.get_warnings(), pe.get_warnings()
strings = {}
for info in pe.FileInfo[0]:
    if info.Key == b"StringFileInfo":
        for table in info.StringTable:
            assert table.LangID == b"080404B0", table.LangID
            strings = {k.decode(): v.decode() for k, v in table.entries.items()}
want = {"ProductName": "示例行情", "ProductVersion": "1.0 正式版", "FileVersion": "1.0.3.27",
        "CompanyName": "示例科技有限公司", "FileDescription": "示例行情 安装程序",
        "LegalCopyright": "© 2026 示例科技有限公司", "InternalName": "Setup", "OriginalFilename": "Setup.EXE"}
assert strings == want, strings
fixed = pe.VS_FIXEDFILEINFO[0]
assert (fixed.FileVersionMS, fixed.FileVersionLS) == (0x10000, 0x3001B), (hex(fixed.FileVersionMS), hex(fixed.FileVersionLS))
assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x10000, 0), hex(fixed.ProductVersionMS)
stub = pefile.PE(stub_path)
assert (fixed.FileFlagsMask, fixed.FileOS, fixed.FileType) == (stub.VS_FIXEDFILEINFO[0].FileFlagsMask,
    stub.VS_FIXEDFILEINFO[0].FileOS, stub.VS_FIXEDFILEINFO[0].FileType)
# The program ends where its last section does, before the package; its
# checksum is the one the linker would give that program.
end = max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections)
assert end <= 258048 - 112, end
assert pe.OPTIONAL_HEADER.CheckSum == pefile.PE(data=data[:end]).generate_checksum(), "checksum"
last = max(pe.sections, key=lambda s: s.VirtualAddress)
assert pe.OPTIONAL_HEADER.SizeOfImage == (last.VirtualAddress + max(last.Misc_VirtualSize, last.SizeOfRawData) + 0xFFF) // 0x1000 * 0x1000
reloc = pe.OPTIONAL_HEADER.DATA_DIRECTORY[5]
assert pe.get_section_by_rva(reloc.VirtualAddress).Name.rstrip(b"\0") == b".reloc"
assert pe.get_section_by_rva(reloc.VirtualAddress).get_data()[:reloc.Size] == \
    stub.get_section_by_rva(stub.OPTIONAL_HEADER.DATA_DIRECTORY[5].VirtualAddress).get_data()[:reloc.Size]
# Everything but the resources and their neighbour is the stub's, byte for byte.
for s in pe.sections:
    if s.Name.rstrip(b"\0") in (b".rsrc", b".reloc"):
        continue
    t = next(t for t in stub.sections if t.Name == s.Name)
    assert (s.VirtualAddress, s.get_data()) == (t.VirtualAddress, t.get_data()), s.Name
# The resources: the icon group and its images as in the icon file, the
# role marker kept, the setup program's own uninstaller only when used.
res = {(t.id, e.id): e.directory.entries[0].data.struct for t in pe.DIRECTORY_ENTRY_RESOURCE.entries
       for e in t.directory.entries}
raw = lambda k: pe.get_data(res[k].OffsetToData, res[k].Size)
assert raw((10, 4201)).startswith(b"setupkit role: setup program")
assert ((10, 4202) in res) == own, sorted(res)
icon = open(ico, "rb").read()
count = struct.unpack_from("<H", icon, 4)[0]
group = raw((14, 128))
assert struct.unpack_from("<HHH", group) == (0, 1, count)
for i in range(count):
    w, h, colours, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", icon, 6 + 16 * i)
    gw, gh, gc, _, gp, gb, gsize, gid = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
    assert (gw, gh, gsize) == (w, h, size), i
    assert raw((3, gid)) == icon[offset:offset + size], "image %d" % i
print("read back: version block, icon and headers as expected")
PY
    fail "$name: read back by pefile"
  # icoutils: the group as an icon file again, with the sizes given.
  wrestool -x --type=14 --name=128 "$work/$name.exe" -o "$work/$name.ico" 2>"$work/wrestool.err" ||
    fail "$name: wrestool: $(cat "$work/wrestool.err")"
  diff <(icotool -l "$ico") <(icotool -l "$work/$name.ico") >/dev/null ||
    fail "$name: the icon read back by wrestool differs: $(icotool -l "$work/$name.ico")"
  wrestool -x --raw --type=16 "$work/$name.exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\0' |
    grep -q "示例科技有限公司" || fail "$name: wrestool: no company in the version block"
  "$setupkit" test "$work/$name.exe" >"$work/test.out" 2>&1 || fail "$name: setupkit test: $(cat "$work/test.out")"
  "$setupkit" info "$work/$name.exe" >"$work/info.out" 2>&1 || fail "$name: setupkit info: $(cat "$work/info.out")"
  grep -q "^integrity:      intact" "$work/info.out" || fail "$name: $(grep integrity "$work/info.out")"
}

build classic "$win64" && readback classic "$win64" none
# This icon does not fit beside the setup program's copy of the uninstaller.
sed -i 's/^icon = "product.ico"/icon = "wide.ico"/' "$work/sample/setup.toml"
build solid "$win64" --compression solid && readback solid "$win64" none wide.ico
grep -q "^features:.*own uninstaller" <("$setupkit" info "$work/solid.exe") &&
  fail "solid: the setup program's own uninstaller is named though its copy is gone"
sed -i 's/^icon = "wide.ico"/icon = "small.ico"/' "$work/sample/setup.toml"
build solid-small "$win64" --compression solid && readback solid-small "$win64" own small.ico
sed -i 's/^icon = "small.ico"/icon = "product.ico"/' "$work/sample/setup.toml"
if [ -f "$win32/ui/setup.exe" ] && [ -f "$win32/uninstall/uninstall.exe" ]; then
  build classic32 "$win32" && readback classic32 "$win32" none
  # The release setup program leaves no room for a 256-pixel bitmap image.
  python3 "$src/tests/tools/pack/make_icon.py" "$work/sample/big.ico" 16 32 48 256
  sed -i 's/^icon = "product.ico"/icon = "big.ico"/' "$work/sample/setup.toml"
  if "$setupkit" build "$work/sample/setup.toml" -o "$work/big.exe" --quiet --stub "$win32/ui/setup.exe" \
      --uninstaller "$win32/uninstall/uninstall.exe" 2>"$work/big.err"; then
    fail "an icon too large was packed"
  else
    rc=$?
    [ "$rc" = 3 ] || fail "too large: exit code $rc"
    grep -q "setup.icon: the setup program '.*' with this icon would be [0-9]* bytes, [0-9]* more than the 257936 it may have.*the icon is too large: its 4 images take [0-9]* bytes, the largest (256 x 256, 32 bits) [0-9]*: leave some out, or store the largest as PNG" \
      "$work/big.err" || fail "too large: $(cat "$work/big.err")"
    [ ! -e "$work/big.exe" ] || fail "too large: an output was written"
  fi
  sed -i 's/^icon = "big.ico"/icon = "product.ico"/' "$work/sample/setup.toml"
else
  echo "note: the win32 build is missing; the release setup program was not tried"
fi

# Signing after the packer's rebuild of the setup program.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=setupkit test signer" >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; exit 1; }
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "示例行情" -h sha256 \
  -in "$work/classic.exe" -out "$work/signed.exe" >"$work/sign.log" 2>&1 || fail "sign: $(cat "$work/sign.log")"
osslsigncode verify -in "$work/signed.exe" -CAfile "$work/cert.pem" >"$work/verify.log" 2>&1 ||
  fail "the signature does not verify: $(tail -5 "$work/verify.log")"
"$setupkit" test "$work/signed.exe" >"$work/test.out" 2>&1 || fail "signed: setupkit test: $(cat "$work/test.out")"

# The setup program runs from its rebuilt self: /S installs the signed classic
# setup and the solid one (its own uninstaller decoded from its resource).
wine_start
C="$WINEPREFIX/drive_c"
for name in signed solid solid-small; do
  cp "$work/$name.exe" "$C/$name.exe"
  rc=0
  (cd "$C" && "$WINE" "C:\\$name.exe" /S "/LOG=C:\\$name.log" "/D=C:\\装 $name") >/dev/null 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "$name: /S gave exit code $rc: $(cat "$C/$name.log" 2>/dev/null | tail -5)"
  for f in readme.txt 行情.exe data/quotes/sh600000.dat; do
    cmp -s "$C/装 $name/$f" "$src/examples/sample/files/$f" || fail "$name: $f not installed as it is"
  done
  # The uninstaller as packed, its trailer after it.
  head -c "$(stat -c %s "$win64/uninstall/uninstall.exe")" "$C/装 $name/卸载.exe" |
    cmp -s - "$win64/uninstall/uninstall.exe" || fail "$name: the installed uninstaller is not the one packed"
done

[ $status = 0 ] && echo "the setup file's icon and version block: read back, signed, tested and installed"
exit $status
