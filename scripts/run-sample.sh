#!/usr/bin/env bash
# Builds everything, packs the sample product into a setup executable and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
for p in win32 win64 native; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done
