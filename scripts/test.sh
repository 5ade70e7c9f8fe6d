#!/usr/bin/env bash
# Builds everything and runs every test: the native tests (with ASan and
# UBSan), the fuzz corpora as replay tests, the Windows programs under Wine,
# and the 32-bit release programs under 32-bit Wine in an emulated machine.
set -euo pipefail
cd "$(dirname "$0")/.."
# The 32-bit release programs run in an emulated machine (tests/guest32);
# SETUPKIT_GUEST32=0 leaves them out (then nothing of it is installed).
export SETUPKIT_GUEST32=${SETUPKIT_GUEST32:-1}
case $SETUPKIT_GUEST32 in OFF|off|no) SETUPKIT_GUEST32=0 ;; esac
scripts/deps.sh

log=build/logs
mkdir -p "$log"
step() {  # step NAME COMMAND...: quiet unless it fails
  local name=$1; shift
  if ! "$@" >"$log/$name.log" 2>&1; then
    echo "== $name failed; its output:" >&2
    tail -n 80 "$log/$name.log" >&2
    exit 1
  fi
}

step configure-win64 cmake --preset win64
step build-win64 cmake --build --preset win64
step configure-win32 cmake --preset win32
step build-win32 cmake --build --preset win32
step configure-test cmake --preset test -DSETUPKIT_GUEST32="$([ "$SETUPKIT_GUEST32" = 0 ] && echo OFF || echo ON)"
step build-test cmake --build --preset test

# The 32-bit guest starts first and counts as two of the parallel tests
# (two emulated processors); one more slot than there are cores keeps a
# test running beside it on a two-core machine, where it would otherwise
# hold every other test back.
jobs=$(nproc)
[ "$SETUPKIT_GUEST32" = 0 ] || jobs=$((jobs + 1))
ctest --preset test -j "$jobs"
