#!/usr/bin/env bash
# Inside the guest: boots one 32-bit Wine prefix (or unpacks the one an
# earlier run kept), then runs each job in turn (see run.sh). Exits 1 when a
# job failed.
#
#   jobs.sh OUT JOB.sh...
set -uo pipefail
OUT=$1; shift
export WINE=/usr/lib/wine/wine WINESERVER=/usr/lib/wine/wineserver32 WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEDEBUG=-all LC_ALL=zh_CN.UTF-8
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
  # Kept for the next run (run.sh moves it into build/guest32).
  tar -cf "$OUT/.guest/prefix.tar" -C "$SETUPKIT_WINE_TEMPLATE" . && echo "guest32: prefix $(du -sm "$SETUPKIT_WINE_TEMPLATE" | cut -f1) MiB"
fi

failed=0
: >"$OUT/summary"
for job in "$@"; do
  name=$(basename "$job" .sh)
  rm -rf "${OUT:?}/$name" && mkdir -p "$OUT/$name"
  # The job's own folder, apart from its log (a job may empty its folder).
  export JOB_OUT=$OUT/$name/out
  echo "guest32: job $name"
  t=$SECONDS
  timeout -k 10 "$GUEST32_JOB_TIMEOUT" bash "$job" >"$OUT/$name/log" 2>&1
  rc=$?
  echo "$rc" >"$OUT/$name/rc"
  verdict=passed
  [ $rc = 0 ] || { verdict="FAILED ($rc)"; failed=1; }
  echo "$name $verdict $((SECONDS - t)) s" | tee -a "$OUT/summary"
  [ $rc = 0 ] || tail -n 30 "$OUT/$name/log" | sed 's/^/  | /'
done
exit $failed
