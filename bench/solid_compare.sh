#!/usr/bin/env bash
# Small setups side by side: the packer's classic and solid forms against
# makensis (zlib, its default, and /SOLID lzma) and xz -9e of a tar of the
# same tree, on three payloads: the sample product, Windows program files
# (Wine's stripped 64-bit PE files) and data files (time zones, locales,
# message catalogues). All from what Debian installs; nothing is downloaded.
#
#   bench/solid_compare.sh [--runs N] [--wine] [--guest32] [--only sample,pe,data]
#                          [--compression FORM] [--win32 DIR] [--win64 DIR]
#
#   --runs N         hyperfine runs per timing (default 3)
#   --wine           also time /S installations of the 64-bit twins under wine64
#                    (one prefix, same run): solid ÷ classic
#   --guest32        also install our setups and the NSIS /SOLID lzma setup of the
#                    first payload in the 32-bit guest, /S, one run each
#   --compression F  the form the "solid" column asks the packer for (default
#                    solid); when the packer does not know --compression, the
#                    column is left empty with a note
#   --win32/--win64 DIR   the builds whose ui/setup.exe and uninstall/uninstall.exe
#                    are put in front of the packages (default build/win32, used
#                    for sizes, packing and the guest; build/win64, for Wine)
#
# Uses build/native/tools/setupkit; bench/deps.sh installs makensis and 7z. Payloads
# are kept in build/solid-bench/payloads; everything else goes to a
# temporary folder. Prints markdown tables; the machine's load is printed
# with them, since every time is a wall-clock time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

runs=3 wine='' guest32='' only=sample,pe,data form=solid win32=build/win32 win64=build/win64
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift ;;
    --wine) wine=1 ;;
    --guest32) guest32=1 ;;
    --only) only=$2; shift ;;
    --compression) form=$2; shift ;;
    --win32) win32=$2; shift ;;
    --win64) win64=$2; shift ;;
    *) echo "usage: $0 [--runs N] [--wine] [--guest32] [--only sample,pe,data] [--compression FORM]" \
         "[--win32 DIR] [--win64 DIR]" >&2; exit 2 ;;
  esac
  shift
done

bench/deps.sh
setupkit=$ROOT/build/native/tools/setupkit
win32=$(realpath "$win32") win64=$(realpath "$win64")
stub32=$win32/ui/setup.exe un32=$win32/uninstall/uninstall.exe
stub64=$win64/ui/setup.exe un64=$win64/uninstall/uninstall.exe
for f in "$setupkit" "$stub32" "$un32"; do
  [ -f "$f" ] || { echo "solid_compare: $f is missing; build the native and win32 presets first" >&2; exit 1; }
done
if [ -n "$wine" ]; then
  for f in "$stub64" "$un64"; do
    [ -f "$f" ] || { echo "solid_compare: $f is missing; build the win64 preset first (--wine)" >&2; exit 1; }
  done
fi

payloads=$ROOT/build/solid-bench/payloads
python3 bench/make_payloads.py "$payloads"
work=$(mktemp -d "${TMPDIR:-/tmp}/setupkit-solid.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# The second form is measured only when the packer has the switch.
solid=1
if ! "$setupkit" build --help 2>&1 | grep -q -- '--compression'; then
  solid=
  echo "note: this setupkit has no --compression; the $form column is skipped, the classic form is measured" >&2
fi
notes=()

mean() {  # mean seconds of command N in a hyperfine JSON file
  python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['mean'])" "$1" "$2"
}
same_files() {  # every file below $1 is below $2 with the same bytes
  python3 - "$1" "$2" <<'PY'
import filecmp, os, sys
src, dst = sys.argv[1:]
for d, _, files in os.walk(src):
    for f in files:
        rel = os.path.relpath(os.path.join(d, f), src)
        other = os.path.join(dst, rel)
        if not os.path.isfile(other) or not filecmp.cmp(os.path.join(src, rel), other, shallow=False):
            sys.exit(f"differs or missing: {rel}")
PY
}
ratio() { python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
size() { stat -c %s "$1"; }
# hyperfine, quietly, into a JSON file; the commands follow.
timeit() {
  local json=$1
  shift
  hyperfine --warmup 1 --runs "$runs" --export-json "$json" "$@" >"$json.log" 2>&1 ||
    { cat "$json.log" >&2; echo "solid_compare: a timed command failed" >&2; exit 1; }
}

# The tree each payload installs, and a manifest over it.
tree_of() {
  case $1 in
    sample) echo "$work/sample-tree" ;;
    *) echo "$payloads/$1" ;;
  esac
}
manifest_of() {
  case $1 in
    sample) echo "$ROOT/examples/sample/setup.toml" ;;
    *)
      cat >"$work/$1.toml" <<TOML
[product]
name = "bench $1"
version = "1"
install_dir = 'C:\\bench\\$1'
[pages]
[files]
source = "$payloads/$1"
[times]
all = 2024-01-01T00:00:00Z
TOML
      echo "$work/$1.toml" ;;
  esac
}
# The sample's tree for the others: what the package carries, files and pages.
mkdir -p "$work/sample-tree"
cp -r examples/sample/files examples/sample/pages "$work/sample-tree/"

# A minimal installer that puts the tree into a folder, with an uninstaller
# as the package has one; SetCompressor as given.
write_nsi() {  # NSI OUT TREE COMPRESSOR...
  local nsi=$1 out=$2 tree=$3
  shift 3
  {
    printf '\xef\xbb\xbf'
    echo 'Unicode true'
    [ $# -gt 0 ] && echo "SetCompressor $*"
    echo "OutFile \"$out\""
    echo 'Name "bench"'
    echo 'InstallDir "$PROGRAMFILES\bench"'
    echo 'RequestExecutionLevel user'
    echo 'Page directory'
    echo 'Page instfiles'
    echo 'Section'
    echo '  SetOutPath "$INSTDIR"'
    echo "  File /r \"$tree/*\""
    echo '  WriteUninstaller "$INSTDIR\uninstall.exe"'
    echo 'SectionEnd'
    echo 'Section "Uninstall"'
    echo '  RMDir /r "$INSTDIR"'
    echo 'SectionEnd'
  } >"$nsi"
}
# makensis's own count of the bytes before its data ("EXE header size").
nsis_header() { sed -n 's/^EXE header size: *\([0-9]*\) .*/\1/p' "$1" | head -1; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
sizes=$'| payload | files | raw bytes | classic | '"$form"$' | NSIS zlib | NSIS /SOLID lzma | xz -9e of a tar |\n|---|---:|---:|---:|---:|---:|---:|---:|'
ratios=$'| payload | form | size ÷ NSIS /SOLID lzma | size ÷ xz -9e | packing ÷ makensis /SOLID lzma | extract ÷ 7z x (NSIS solid) | extract ÷ tar -xJf |\n|---|---|---:|---:|---:|---:|---:|'
secs=$'| payload | classic build | '"$form"$' build | makensis /SOLID lzma | setupkit extract classic | setupkit extract '"$form"$' | 7z x NSIS solid | tar -xJf |\n|---|---:|---:|---:|---:|---:|---:|---:|'
installs=$'| payload | classic /S (s) | '"$form"$' /S (s) | '"$form"$' ÷ classic |\n|---|---:|---:|---:|'

IFS=, read -r -a wanted <<<"$only"
for p in "${wanted[@]}"; do
  case $p in sample|pe|data) ;; *) echo "solid_compare: unknown payload $p (sample, pe, data)" >&2; exit 2 ;; esac
  d=$work/$p
  mkdir -p "$d"
  tree=$(tree_of "$p")
  manifest=$(manifest_of "$p")
  nfiles=$(find "$tree" -type f | wc -l)
  raw=$(find "$tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  echo "== $p: $nfiles files, $raw bytes" >&2

  build=("$setupkit" build "$manifest" --stub "$stub32" --uninstaller "$un32" --quiet)
  "${build[@]}" -o "$d/classic.exe"
  if [ -n "$solid" ]; then "${build[@]}" --compression "$form" -o "$d/solid.exe"; fi
  write_nsi "$d/zlib.nsi" "$d/nsis-zlib.exe" "$tree"
  write_nsi "$d/lzma.nsi" "$d/nsis-lzma.exe" "$tree" /SOLID lzma
  makensis -NOCD "$d/zlib.nsi" >"$d/zlib.log"
  makensis -NOCD "$d/lzma.nsi" >"$d/lzma.log"
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - -C "$tree" . | xz -9e -T1 >"$d/tree.tar.xz"

  classic=$(size "$d/classic.exe") zl=$(size "$d/nsis-zlib.exe") lz=$(size "$d/nsis-lzma.exe")
  xzs=$(size "$d/tree.tar.xz")
  sol=—
  [ -n "$solid" ] && sol=$(size "$d/solid.exe")
  sizes+=$'\n'"| $p | $nfiles | $raw | $classic | $sol | $zl | $lz | $xzs |"

  # The sample's setups are mostly the fixed part before the data: compare
  # the package (after 258048) with NSIS's data (its setup less its header).
  if [ "$p" = sample ]; then
    hdr=$(nsis_header "$d/lzma.log")
    [ -n "$hdr" ] || { echo "solid_compare: no header size in makensis's output" >&2; exit 1; }
    nsis_ref=$((lz - hdr))
    offset=258048
    notes+=("sample: sizes ÷ NSIS are package bytes (setup − $offset) ÷ NSIS data ($lz − header $hdr = $nsis_ref)")
  else
    nsis_ref=$lz offset=0
  fi

  forms=(classic)
  [ -n "$solid" ] && forms+=(solid)
  cmds=("${build[*]} -o $d/timed-classic.exe")
  [ -z "$solid" ] || cmds+=("${build[*]} -o $d/timed-solid.exe --compression $form")
  cmds+=("makensis -NOCD $d/lzma.nsi")
  timeit "$d/pack.json" "${cmds[@]}"
  cmds=()
  for f in "${forms[@]}"; do cmds+=("$setupkit extract $d/$f.exe -d $d/x-$f -q"); done
  timeit "$d/extract.json" --prepare "rm -rf $d/x-classic $d/x-solid $d/x-7z $d/x-tar; mkdir $d/x-tar" \
    "${cmds[@]}" "7z x -y -bd -o$d/x-7z $d/nsis-lzma.exe" "tar -xJf $d/tree.tar.xz -C $d/x-tar"
  n=${#forms[@]}
  makensis_s=$(mean "$d/pack.json" "$n") sevenz_s=$(mean "$d/extract.json" "$n") tar_s=$(mean "$d/extract.json" $((n + 1)))
  row="| $p | $(python3 -c "print('%.3f' % $(mean "$d/pack.json" 0))")"
  row+=" | $([ -n "$solid" ] && python3 -c "print('%.3f' % $(mean "$d/pack.json" 1))" || echo —)"
  row+=" | $(python3 -c "print('%.3f' % $makensis_s)") | $(python3 -c "print('%.3f' % $(mean "$d/extract.json" 0))")"
  row+=" | $([ -n "$solid" ] && python3 -c "print('%.3f' % $(mean "$d/extract.json" 1))" || echo —)"
  row+=" | $(python3 -c "print('%.3f' % $sevenz_s)") | $(python3 -c "print('%.3f' % $tar_s)") |"
  secs+=$'\n'"$row"
  for i in "${!forms[@]}"; do
    f=${forms[$i]}
    ours=$(( $(size "$d/$f.exe") - offset ))
    label=$f
    [ "$f" = solid ] && label=$form
    ratios+=$'\n'"| $p | $label | $(ratio "$ours" "$nsis_ref") | $(ratio "$ours" "$xzs") | $(ratio "$(mean "$d/pack.json" "$i")" "$makensis_s") | $(ratio "$(mean "$d/extract.json" "$i")" "$sevenz_s") | $(ratio "$(mean "$d/extract.json" "$i")" "$tar_s") |"
  done

  # As each payload is done, its rows (a long run cut short still tells something).
  { echo "$sizes" | tail -n 1; echo "$ratios" | tail -n ${#forms[@]}; echo "$secs" | tail -n 1; } >&2

  if [ -n "$wine" ]; then
    "$setupkit" build "$manifest" --stub "$stub64" --uninstaller "$un64" --quiet -o "$d/classic64.exe"
    [ -n "$solid" ] && "$setupkit" build "$manifest" --stub "$stub64" --uninstaller "$un64" --quiet \
      --compression "$form" -o "$d/solid64.exe"
  fi
done

# Installations under wine64: one prefix for every payload and form; each
# run installs into a folder the --prepare step has removed.
if [ -n "$wine" ]; then
  source "$ROOT/tests/wine/lib.sh"
  cleanup() { wine_stop; rm -rf "$work"; }
  wine_start
  trap cleanup EXIT
  "$WINESERVER" -p  # the server stays up between runs: each run pays only its own start
  drive=$WINEPREFIX/drive_c
  for p in "${wanted[@]}"; do
    d=$work/$p
    # hyperfine hands each command to a shell: the backslash is quoted.
    cmds=("$WINE $d/classic64.exe /S '/D=C:\\bench-classic'")
    # A setup program that cannot install the second form is told, not timed.
    s64=$solid
    if [ -n "$s64" ]; then
      rc=0
      "$WINE" "$d/solid64.exe" /S '/D=C:\bench-solid' || rc=$?
      [ $rc = 0 ] || { s64=; notes+=("$p: the 64-bit setup program did not install the $form setup (exit $rc)"); }
      # Timing an installation that wrote the wrong bytes would mean nothing.
      if [ -n "$s64" ] && [ "$p" != sample ] && ! same_files "$(tree_of "$p")" "$drive/bench-solid"; then
        echo "solid_compare: the $form setup of $p installed files that differ from the payload" >&2
        exit 1
      fi
    fi
    [ -z "$s64" ] || cmds+=("$WINE $d/solid64.exe /S '/D=C:\\bench-solid'")
    timeit "$d/install.json" --prepare "rm -rf $drive/bench-classic $drive/bench-solid" "${cmds[@]}"
    c=$(mean "$d/install.json" 0)
    if [ -n "$s64" ]; then
      s=$(mean "$d/install.json" 1)
      installs+=$'\n'"| $p | $(python3 -c "print('%.2f' % $c)") | $(python3 -c "print('%.2f' % $s)") | $(ratio "$s" "$c") |"
    else
      installs+=$'\n'"| $p | $(python3 -c "print('%.2f' % $c)") | — | — |"
    fi
  done
fi

if [ -n "$guest32" ]; then
  bench/solid_guest32.sh "$work/${wanted[0]}" "$form" "$work/guest32.md" ||
    notes+=("guest32: the run failed (see above)")
  [ -f "$work/guest32.md" ] && guest_table=$(cat "$work/guest32.md")
fi

echo
echo "setupkit $("$setupkit" --version 2>/dev/null | head -1); $(makensis -VERSION); $(xz --version | head -1);" \
  "hyperfine runs: $runs; load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
echo
echo "$sizes"
echo
echo "$ratios"
echo
echo "Seconds (hyperfine means):"
echo
echo "$secs"
if [ -n "$wine" ]; then
  echo
  echo "Installation under wine64, /S, one prefix (hyperfine means):"
  echo
  echo "$installs"
fi
if [ -n "${guest_table:-}" ]; then
  echo
  echo "$guest_table"
fi
[ -n "$solid" ] || notes+=("this setupkit has no --compression: the $form form was not measured")
if [ ${#notes[@]} -gt 0 ]; then
  echo
  printf -- '- %s\n' "${notes[@]}"
fi
