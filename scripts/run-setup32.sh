#!/usr/bin/env bash
# Runs a setup executable with 32-bit Wine, in the emulated machine of
# scripts/guest32 (this machine's kernel runs no 32-bit code), walked through
# automatically as `scripts/run-setup.sh --auto` does.
#
#   scripts/run-setup32.sh [--uninstall] SETUP.exe
#
# Screenshots go to build/run-setup32/NAME/ with the walk's output (log); the
# installation comes out as installed.tar (times to the millisecond kept;
# without --uninstall, which removes it again). Takes some minutes:
# the guest boots in seconds, a new 32-bit Wine prefix takes minutes the
# first time (it is kept in build/guest32 for the next run).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
uninstall=
if [ "${1:-}" = --uninstall ]; then uninstall=--uninstall; shift; fi
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 [--uninstall] SETUP.exe" >&2
  exit 2
fi
SETUPKIT_GUEST32=1 "$ROOT/scripts/deps.sh"
name=$(basename "$1" .exe)
OUT=$ROOT/build/run-setup32/$name
rm -rf "$OUT"
mkdir -p "$OUT/input"
# The guest has a /tmp of its own: the executable travels in the result folder.
cp "$1" "$OUT/input/"
export JOB_EXE="$OUT/input/$(basename "$1")" JOB_UNINSTALL=$uninstall
job=$OUT/input/$name.sh
cat >"$job" <<'JOB'
# Walks the setup program through and packs what it installed as a tar
# archive (the guest's files vanish with it).
export SETUPKIT_KEEP_PREFIX=1 RUN_SETUP_OUT=$JOB_OUT/screens
mkdir -p "$JOB_OUT"
run=$SETUPKIT_ROOT/scripts/run-setup.sh
bash "$run" --auto "$JOB_EXE" 2>&1 | tee "$JOB_OUT/walk.log"
rc=${PIPESTATUS[0]}
dir=$(sed -n 's/^installed into: //p' "$JOB_OUT/walk.log")
[ -z "$dir" ] || [ ! -d "$dir" ] || tar -cf "$JOB_OUT/installed.tar" -C "$(dirname "$dir")" "$(basename "$dir")"
exit $rc
JOB
[ -z "$uninstall" ] || sed -i 's/--auto "$JOB_EXE"/$JOB_UNINSTALL "$JOB_EXE"/' "$job"
rc=0
"$ROOT/scripts/guest32/run.sh" --timeout 1800 "$OUT" "$job" | grep -a '^guest32:\|passed\|FAILED' || rc=$?
cat "$OUT/$name/log" 2>/dev/null || true
echo "screenshots and output: $OUT/$name"
exit "$(cat "$OUT/$name/rc" 2>/dev/null || echo 1)"
