#!/usr/bin/env bash
# Installs the 32-bit setups of one payload in the 32-bit guest, /S, one run
# each in one prefix: ours (classic, and the second form when there is one)
# and the NSIS /SOLID lzma setup. Called by bench/solid_compare.sh --guest32
# with the payload's folder of setups; writes a markdown table to TABLE.
#
#   bench/solid_guest32.sh PAYLOAD-DIR FORM TABLE
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1 form=$2 table=$3
# The guest sees the project's folders, not the host's /tmp.
out=$PWD/build/solid-bench/guest32
rm -rf "$out" && mkdir -p "$out/setups"
cp "$dir/classic.exe" "$out/setups/classic.exe"
[ -f "$dir/solid.exe" ] && cp "$dir/solid.exe" "$out/setups/$form.exe"
cp "$dir/nsis-lzma.exe" "$out/setups/nsis-solid-lzma.exe"
JOB_SETUPS=$out/setups scripts/guest32/run.sh "$out/run" bench/guest32/install_time.sh
times=$out/run/install_time/out/times
python3 - "$times" "$form" >"$table" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    name, rc, secs = line.split()
    rows[name] = (int(rc), float(secs))
print("32-bit guest, /S, one run each (seconds, exit code):\n")
print("| setup | seconds | exit |\n|---|---:|---:|")
for name, (rc, secs) in rows.items():
    print(f"| {name} | {secs:.2f} | {rc} |")
nsis = rows.get("nsis-solid-lzma")
for ours in ("classic", sys.argv[2]):
    if ours in rows and nsis and nsis[1] > 0:
        print(f"\n{ours} ÷ NSIS /SOLID lzma: {rows[ours][1] / nsis[1]:.2f}")
PY
