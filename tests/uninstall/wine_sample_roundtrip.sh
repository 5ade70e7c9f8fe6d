#!/usr/bin/env bash
# The sample product as a person gets it: packed by setupkit with the
# project's setup program and uninstaller, installed through the whole wizard,
# then removed by the installed "卸载.exe". Nothing of it may be left: not the
# installation directory, not a link, not the program group.
#
# wine_sample_roundtrip.sh SETUPKIT STUB UNINSTALLER OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
setupkit=$1 stub=$2 uninstaller=$3 out=$4
for f in "$setupkit" "$stub" "$uninstaller"; do
  [ -f "$f" ] || { echo "skipped: $f is not built"; exit 77; }
done
rm -rf "$out" && mkdir -p "$out"
"$setupkit" build "$root/examples/sample/setup.toml" -o "$out/setup-sample.exe" --stub "$stub" \
  --uninstaller "$uninstaller" --quiet
SETUPKIT_KEEP_PREFIX= RUN_SETUP_OUT="$out/screens" "$root/scripts/run-setup.sh" --uninstall "$out/setup-sample.exe"
