#!/usr/bin/env bash
# The result of one job that guest32.boot ran: its output, and its exit status.
#   job_result.sh OUT NAME
OUT=$1 NAME=$2
if [ -f "$OUT/skipped" ]; then cat "$OUT/skipped"; exit 77; fi
if [ ! -f "$OUT/$NAME/rc" ]; then
  [ ! -f "$OUT/$NAME/log" ] || tail -n 40 "$OUT/$NAME/log"
  echo "FAIL: the guest did not finish $NAME: $(cat "$OUT/$NAME/timeout" 2>/dev/null || echo "it did not start") (see $OUT/guest.log)" >&2
  exit 1
fi
cat "$OUT/$NAME/log"
rc=$(cat "$OUT/$NAME/rc")
[ ! -f "$OUT/$NAME/timeout" ] || echo "job $NAME $(cat "$OUT/$NAME/timeout")"
echo "job $NAME in the 32-bit guest: exit $rc; its files: $OUT/$NAME"
[ "$rc" = 0 ]
