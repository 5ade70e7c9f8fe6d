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
# ran out of time, and then OUT/NAME/timeout says in which step). OUT/summary
# lists them. The time limits follow the speed the guest measures at boot
# (jobs.sh): a job's (GUEST32_JOB_TIMEOUT sets it), and from those the whole
# guest's, watched here: qemu is killed when the guest runs past it (or past
# --timeout SECONDS from the boot, when given). The exit status is 0 when every
# job passed, 1 when one failed, 3 when the guest could not be built or did not
# finish.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
G=$ROOT/build/guest32
# step_report
# shellcheck source=../../tests/wine/lib.sh
source "$ROOT/tests/wine/lib.sh"
timeout=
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
  rm -rf "${OUT:?}/$(basename "$j" .sh)"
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
  [ -z "${GUEST32_JOB_TIMEOUT:-}" ] || echo "export GUEST32_JOB_TIMEOUT=$GUEST32_JOB_TIMEOUT"
  [ -z "${GUEST32_NOMINAL_MS:-}" ] || echo "export GUEST32_NOMINAL_MS=$GUEST32_NOMINAL_MS"
  echo "export GUEST32_QUEUES=${GUEST32_QUEUES:-2} GUEST32_PREFIX_TAR=$prefix_tar SETUPKIT_ROOT=$ROOT"
  printf 'exec /bin/bash %q %q' "$ROOT/scripts/guest32/jobs.sh" "$OUT"
  printf ' %q' "${jobs[@]}"
  echo
} >"$OUT/.guest/main.sh"

# TCG runs one thread per virtual CPU: two use both cores of this machine.
start=$SECONDS
qemu-system-x86_64 \
  -machine q35 -cpu "${GUEST32_CPU:-max,smap=off}" -m "${GUEST32_MEMORY:-5G}" -smp "${GUEST32_CPUS:-2}" \
  -nographic -no-reboot -nic none \
  -kernel "$(cat "$G/kernel")" -initrd "$G/initrd.img" \
  -append "console=ttyS0 quiet panic=-1 guest32.out=$OUT$project_arg" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$G/wine32",mount_tag=wine32,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$OUT",mount_tag=out,security_model=none,multidevs=remap \
  </dev/null > >(tee "$OUT/.guest/console.log") 2>&1 &
qemu=$!
# The whole guest's deadline: until the guest has measured its speed, what a
# boot and the measurement may take; then the prefix's limit and a job's for
# every round of the queues, from the limits the guest wrote; at most
# GUEST32_MAX_SECONDS (5100: below the test's own last-resort limit, so that
# what ran out of time is still reported here).
rounds=$(((${#jobs[@]} + ${GUEST32_QUEUES:-2} - 1) / ${GUEST32_QUEUES:-2}))
max=${GUEST32_MAX_SECONDS:-5100}
deadline=$((start + 600)) limits=
[ -z "$timeout" ] || deadline=$((start + timeout))
while kill -0 "$qemu" 2>/dev/null; do
  if [ -z "$timeout" ] && [ -z "$limits" ] && [ -s "$OUT/.guest/limits" ]; then
    limits=$(cat "$OUT/.guest/limits")
    read -r scale job_limit prefix_limit <<<"$limits"
    deadline=$((SECONDS + prefix_limit + rounds * job_limit + 60 * scale))
    [ $((deadline - start)) -le "$max" ] || deadline=$((start + max))
    echo "guest32: the guest may run until $((deadline - start)) s after its start (time scale $scale)"
  fi
  if [ $SECONDS -ge $deadline ]; then
    echo "guest32: the guest ran past its deadline ($((deadline - start)) s); stopping it" >&2
    kill "$qemu" 2>/dev/null || true
    sleep 10
    kill -9 "$qemu" 2>/dev/null || true
    break
  fi
  sleep 2
done
wait "$qemu" 2>/dev/null || true
echo "guest32: qemu ran $((SECONDS - start)) s"
if [ ! -f "$OUT/.guest/status" ]; then
  echo "guest32: the guest did not finish (its deadline, or a failed boot; see $OUT/.guest/console.log)" >&2
  for j in "${jobs[@]}"; do
    name=$(basename "$j" .sh)
    [ ! -f "$OUT/$name/rc" ] || continue
    if [ -d "$OUT/$name" ]; then
      echo "guest32: $name did not finish, $(step_report "$OUT/$name/step")" | tee "$OUT/$name/timeout" >&2
    else
      echo "guest32: $name did not start" >&2
    fi
  done
  exit 3
fi
[ ! -f "$OUT/.guest/prefix.tar" ] || mv "$OUT/.guest/prefix.tar" "$prefix_tar"
status=$(cat "$OUT/.guest/status")
[ "$status" = 0 ] || exit 1
