#!/usr/bin/env bash
# Inside the guest: boots one 32-bit Wine prefix (or unpacks the one an
# earlier run kept), then runs each job in turn (see run.sh). Exits 1 when a
# job failed.
#
#   jobs.sh OUT JOB.sh...
set -uo pipefail
OUT=$1; shift
export WINE=/usr/lib/wine/wine WINESERVER=/usr/lib/wine/wineserver32 WINEARCH=win32
# Wine's error messages stay on: a failed job keeps them (SETUPKIT_FAIL_LOGS).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEDEBUG=fixme-all LC_ALL=zh_CN.UTF-8
export SETUPKIT_WINE_START_LOCK=/tmp/guest32-wine-start.lock
# Everything here runs some ten times slower than on the host.
export SETUPKIT_TIME_SCALE=${SETUPKIT_TIME_SCALE:-6}
echo "guest32: $(uname -m) kernel $(uname -r), $(nproc) CPUs, $(LC_ALL=C free -m | awk '/^Mem/ { print $2 }') MiB, $("$WINE" --version)"

# The prefix every job starts from; wine_start (tests/wine/lib.sh) copies it.
export SETUPKIT_WINE_TEMPLATE=/tmp/guest32-template
t=$SECONDS
if [ -n "${GUEST32_PREFIX_TAR:-}" ] && [ -f "$GUEST32_PREFIX_TAR" ]; then
  mkdir -p "$SETUPKIT_WINE_TEMPLATE"
  tar -xf "$GUEST32_PREFIX_TAR" -C "$SETUPKIT_WINE_TEMPLATE" || exit 1
  echo "guest32: the prefix of an earlier run unpacked in $((SECONDS - t)) s"
else
  WINEPREFIX=$SETUPKIT_WINE_TEMPLATE HOME=/tmp/guest32-home "$WINE" wineboot -i >"$OUT/wineboot.log" 2>&1
  WINEPREFIX=$SETUPKIT_WINE_TEMPLATE "$WINESERVER" -w
  echo "guest32: wineboot took $((SECONDS - t)) s"
  [ -f "$SETUPKIT_WINE_TEMPLATE/system.reg" ] || { echo "guest32: wineboot failed"; exit 1; }
  # Kept for the next run (run.sh moves it into build/guest32), written while
  # the jobs run; a tar cut short is never kept.
  (tar -cf "$OUT/.guest/prefix.tar.part" -C "$SETUPKIT_WINE_TEMPLATE" . &&
    mv "$OUT/.guest/prefix.tar.part" "$OUT/.guest/prefix.tar" &&
    echo "guest32: prefix of $(du -sm "$SETUPKIT_WINE_TEMPLATE" | cut -f1) MiB kept after $((SECONDS - t)) s") &
  keep=$!
fi

# The jobs run in GUEST32_QUEUES queues side by side (2 by default): a job
# spends much of its time waiting for windows of the emulated machine, and
# the second queue fills those waits. A queue that is free takes the next job
# not yet taken, in the order given (longest first); each has displays of
# its own.
run_queue() {
  local q=$1 job name t rc verdict failed=0
  shift
  export SETUPKIT_FIRST_DISPLAY=$((90 + 20 * q))
  for job in "$@"; do
    name=$(basename "$job" .sh)
    mkdir "/tmp/guest32-taken-$name" 2>/dev/null || continue
    rm -rf "${OUT:?}/$name" && mkdir -p "$OUT/$name"
    # The job's own folder, apart from its log (a job may empty its folder).
    export JOB_OUT=$OUT/$name/out SETUPKIT_FAIL_LOGS=$OUT/$name/wine
    echo "guest32: job $name (queue $q)"
    t=$SECONDS
    timeout -k 10 "$GUEST32_JOB_TIMEOUT" bash "$job" >"$OUT/$name/log" 2>&1
    rc=$?
    echo "$rc" >"$OUT/$name/rc"
    verdict=passed
    [ $rc = 0 ] || { verdict="FAILED ($rc)"; failed=1; }
    echo "$name $verdict $((SECONDS - t)) s" | tee -a "$OUT/summary"
    [ $rc = 0 ] || tail -n 30 "$OUT/$name/log" | sed "s/^/  | $name: /"
  done
  return $failed
}

QUEUES=${GUEST32_QUEUES:-2}
: >"$OUT/summary"
pids=()
for q in $(seq 0 $((QUEUES - 1))); do
  run_queue "$q" "$@" &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
[ -z "${keep:-}" ] || wait "$keep" || true
exit $failed
