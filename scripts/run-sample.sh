#!/usr/bin/env bash
# Builds everything, packs the sample product into a setup executable and runs it.
#
#   build/sample/setup.exe        the release: the win32 setup program and uninstaller
#   build/sample/setup-win64.exe  the same product with the win64 programs, which is
#                                 what Wine on this kind of machine can run
#
# Both are read back with the setup program's own loader; then the win64 one is
# run under Wine (scripts/run-setup.sh, on a virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=${SETUPKIT_BUILD_JOBS:-2}
for p in win32 win64 native; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
done

setupkit=build/native/tools/setupkit
readback=build/native/tools/pack/setupkit-readback
programs=(build/win32/ui/setup.exe build/win32/uninstall/uninstall.exe
          build/win64/ui/setup.exe build/win64/uninstall/uninstall.exe)
missing=()
for f in "${programs[@]}"; do
  [ -f "$f" ] || missing+=("$f")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "run-sample: the setup program or the uninstaller has not been built:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  echo "run-sample: they are the targets 'setup' (ui/) and 'uninstall' (uninstall/) of the win32 and win64" \
       "builds; without them there is nothing to put in front of the package." >&2
  exit 1
fi

mkdir -p build/sample
"$setupkit" build examples/sample/setup.toml -o build/sample/setup.exe
"$setupkit" build examples/sample/setup.toml -o build/sample/setup-win64.exe \
  --stub build/win64/ui/setup.exe --uninstaller build/win64/uninstall/uninstall.exe

# Read both back with the loader the setup program uses, unpacking every
# stream; the package strings are code page 936.
for exe in build/sample/setup.exe build/sample/setup-win64.exe; do
  echo "== $exe"
  "$readback" "$exe" | iconv -f CP936 -t UTF-8
done
if "$setupkit" --help 2>/dev/null | grep -E '^ +info( |$)' >/dev/null; then
  "$setupkit" info build/sample/setup.exe
fi

if [ -f scripts/run-setup.sh ]; then
  exec bash scripts/run-setup.sh build/sample/setup-win64.exe
fi
echo "run-sample: scripts/run-setup.sh is not there yet, so the setup program was not started;" \
     "the setup executables are build/sample/setup.exe and build/sample/setup-win64.exe" >&2
