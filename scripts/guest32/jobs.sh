#!/usr/bin/env bash
# Inside the guest: measures the guest's speed, boots one 32-bit Wine prefix
# (or unpacks the one an earlier run kept), then runs the jobs (see run.sh).
# Exits 1 when a job failed.
#
#   jobs.sh OUT JOB.sh...
set -uo pipefail
OUT=$1; shift
export WINE=/usr/lib/wine/wine WINESERVER=/usr/lib/wine/wineserver32 WINEARCH=win32
# Wine's error messages stay on: a failed job keeps them (SETUPKIT_FAIL_LOGS).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEDEBUG=fixme-all LC_ALL=zh_CN.UTF-8
export SETUPKIT_WINE_START_LOCK=/tmp/guest32-wine-start.lock
# shellcheck source=../../tests/wine/lib.sh
source "$SETUPKIT_ROOT/tests/wine/lib.sh"
echo "guest32: $(uname -m) kernel $(uname -r), $(nproc) CPUs, $(LC_ALL=C free -m | awk '/^Mem/ { print $2 }') MiB, $("$WINE" --version)"

# Every time limit follows the speed measured here, now: what the tests
# wait for is scaled by SETUPKIT_TIME_SCALE, 6 when the probe takes what it
# takes in the guest of an idle machine (GUEST32_NOMINAL_MS), and more in
# proportion when the machine is slower or busy. A job may take 120 s times
# the scale (720 s at 6; the longest takes about 300 s there), the prefix's
# wineboot 100 s times the scale.
probe=$(speed_probe_ms)
nominal=${GUEST32_NOMINAL_MS:-2400}
scale=$(((6 * probe + nominal - 1) / nominal))
[ "$scale" -ge 6 ] || scale=6
export SETUPKIT_TIME_SCALE=${SETUPKIT_TIME_SCALE:-$scale}
job_limit=${GUEST32_JOB_TIMEOUT:-$((120 * SETUPKIT_TIME_SCALE))}
prefix_limit=$((100 * SETUPKIT_TIME_SCALE))
echo "guest32: speed probe $probe ms (an idle machine: about $nominal): time scale $SETUPKIT_TIME_SCALE," \
  "a job may take $job_limit s, the prefix $prefix_limit s"
# The host's watch on the whole guest (run.sh) sets its deadline from these.
echo "$SETUPKIT_TIME_SCALE $job_limit $prefix_limit" >"$OUT/.guest/limits"

# The prefix every job starts from; wine_start (tests/wine/lib.sh) copies it.
export SETUPKIT_WINE_TEMPLATE=/tmp/guest32-template
t=$SECONDS
if [ -n "${GUEST32_PREFIX_TAR:-}" ] && [ -f "$GUEST32_PREFIX_TAR" ]; then
  mkdir -p "$SETUPKIT_WINE_TEMPLATE"
  tar -xf "$GUEST32_PREFIX_TAR" -C "$SETUPKIT_WINE_TEMPLATE" || exit 1
  echo "guest32: the prefix of an earlier run unpacked in $((SECONDS - t)) s"
else
  WINEPREFIX=$SETUPKIT_WINE_TEMPLATE HOME=/tmp/guest32-home timeout -k 10 "$prefix_limit" \
    "$WINE" wineboot -i >"$OUT/wineboot.log" 2>&1
  WINEPREFIX=$SETUPKIT_WINE_TEMPLATE timeout -k 10 60 "$WINESERVER" -w
  echo "guest32: wineboot took $((SECONDS - t)) s"
  [ -f "$SETUPKIT_WINE_TEMPLATE/system.reg" ] ||
    { echo "guest32: wineboot failed or ran past $prefix_limit s; its output: $OUT/wineboot.log"; exit 1; }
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
    # The job's own folder, apart from its log (a job may empty its folder);
    # its step file says what it was doing when it ran out of time.
    export JOB_OUT=$OUT/$name/out SETUPKIT_FAIL_LOGS=$OUT/$name/wine SETUPKIT_STEP_FILE=$OUT/$name/step
    echo "guest32: job $name (queue $q)"
    t=$SECONDS
    timeout -k 10 "$job_limit" bash "$job" >"$OUT/$name/log" 2>&1
    rc=$?
    verdict=passed
    [ $rc = 0 ] || { verdict="FAILED ($rc)"; failed=1; }
    if [ $rc = 124 ] || [ $rc = 137 ]; then
      verdict="FAILED: out of time ($job_limit s) $(step_report "$OUT/$name/step")"
      echo "ran out of time after $((SECONDS - t)) s (the limit: $job_limit s) $(step_report "$OUT/$name/step")" \
        >"$OUT/$name/timeout"
    fi
    echo "$rc" >"$OUT/$name/rc"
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
