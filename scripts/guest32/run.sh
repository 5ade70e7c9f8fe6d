#!/usr/bin/env bash
# Runs job scripts in the 32-bit guest: one boot of Debian's kernel under
# qemu (software emulation), the host's root read-only with Debian's i386 Wine
# laid over it, one 32-bit Wine prefix made once and copied fresh for every job.
#
#   scripts/guest32/run.sh [--timeout SECONDS] OUT JOB.sh...
#
# Each job runs in the guest as `bash JOB.sh` in sequence, with the project's
# folders at their host paths (read-only; writes go to a tmpfs and vanish),
# and with these variables:
#   JOB_OUT     OUT/NAME/out, a folder for its files, there after the run too
#   WINE WINESERVER WINEARCH   32-bit Wine (tests/wine/lib.sh uses them)
#   SETUPKIT_WINE_TEMPLATE     the booted prefix that wine_start copies
#   SETUPKIT_ROOT               the project's folder
#   JOB_*       as they are set for run.sh (e.g. the paths of programs to test)
# Its output goes to OUT/NAME/log, its exit status to OUT/NAME/rc (124 when it
# ran out of time; GUEST32_JOB_TIMEOUT seconds, 900 by default). OUT/summary
# lists them. The exit status is 0 when every job passed, 1 when one failed,
# 3 when the guest could not be built or did not finish (qemu is killed after
# the timeout, 1800 s by default, counted from the boot).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
G=$ROOT/build/guest32
timeout=1800
if [ "${1:-}" = --timeout ]; then timeout=$2; shift 2; fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--timeout SECONDS] OUT JOB.sh..." >&2
  exit 2
fi
mkdir -p "$1"
OUT=$(cd "$1" && pwd)
shift
for j in "$@"; do [ -f "$j" ] || { echo "guest32: no job $j" >&2; exit 2; }; done
case $OUT in *[[:space:]]*) echo "guest32: the result folder's path may not hold spaces: $OUT" >&2; exit 2 ;; esac
# The guest has a /tmp and /run of its own; a project below them is put back
# at its path there.
project_arg=
case $ROOT/ in
  /tmp/* | /run/*)
    case $ROOT in *[[:space:]]*) echo "guest32: a project below /tmp or /run may not hold spaces in its path: $ROOT" >&2; exit 2 ;; esac
    project_arg=" guest32.project=$ROOT" ;;
esac

"$ROOT/scripts/guest32/build.sh" || exit 3
rm -rf "$OUT/.guest"
mkdir -p "$OUT/.guest/jobs"
# The jobs travel in the result share: the guest's /tmp is its own.
jobs=()
for j in "$@"; do
  cp "$j" "$OUT/.guest/jobs/"
  jobs+=("$OUT/.guest/jobs/$(basename "$j")")
done
# A prefix booted by an earlier run with the same Wine saves the guest its
# longest step; GUEST32_FRESH_PREFIX=1 boots a new one all the same.
prefix_tar=$G/prefix.tar
if [ -n "${GUEST32_FRESH_PREFIX:-}" ] || [ ! "$prefix_tar" -nt "$G/wine32/.complete" ]; then
  rm -f "$prefix_tar"
fi
{
  while IFS= read -r v; do
    [ "$v" = JOB_OUT ] || printf 'export %s=%q\n' "$v" "${!v}"
  done < <(compgen -e | grep '^JOB_' || true)
  echo "export GUEST32_JOB_TIMEOUT=${GUEST32_JOB_TIMEOUT:-900} GUEST32_PREFIX_TAR=$prefix_tar SETUPKIT_ROOT=$ROOT"
  printf 'exec /bin/bash %q %q' "$ROOT/scripts/guest32/jobs.sh" "$OUT"
  printf ' %q' "${jobs[@]}"
  echo
} >"$OUT/.guest/main.sh"

# TCG runs one thread per virtual CPU: two use both cores of this machine.
start=$SECONDS
rc=0
timeout --kill-after=10 "$timeout" qemu-system-x86_64 \
  -machine q35 -cpu "${GUEST32_CPU:-max,smap=off}" -m "${GUEST32_MEMORY:-5G}" -smp "${GUEST32_CPUS:-2}" \
  -nographic -no-reboot -nic none \
  -kernel "$(cat "$G/kernel")" -initrd "$G/initrd.img" \
  -append "console=ttyS0 quiet panic=-1 guest32.out=$OUT$project_arg" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$G/wine32",mount_tag=wine32,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$OUT",mount_tag=out,security_model=none,multidevs=remap \
  </dev/null 2>&1 | tee "$OUT/.guest/console.log" || rc=$?
echo "guest32: qemu ran $((SECONDS - start)) s"
if [ ! -f "$OUT/.guest/status" ]; then
  echo "guest32: the guest did not finish (timeout ${timeout} s or a failed boot; see $OUT/.guest/console.log)" >&2
  exit 3
fi
[ ! -f "$OUT/.guest/prefix.tar" ] || mv "$OUT/.guest/prefix.tar" "$prefix_tar"
status=$(cat "$OUT/.guest/status")
[ "$status" = 0 ] || exit 1
