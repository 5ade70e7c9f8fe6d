#!/usr/bin/env bash
# Runs one fuzz target for a number of executions (or until a time limit),
# on a working corpus seeded from the checked-in one, and prints how many
# executions it made. `--minimise` then merges the working corpus into a
# minimal one and replaces fuzz/corpus/TARGET with it.
#
#   fuzz/run.sh TARGET RUNS SECONDS [LIBFUZZER FLAGS...]
#                                          (build with: cmake --preset fuzz && cmake --build --preset fuzz)
#   fuzz/run.sh --minimise TARGET [LIBFUZZER FLAGS...]
#
# For example -entropic=0 for a run: with a large corpus the entropic
# schedule's bookkeeping can cost more than the target itself; and
# -use_counters=0 for a merge: it keeps the inputs that reach new code, not
# each new hit count, for a checked-in corpus of a few hundred inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/fuzz/fuzz
work=build/fuzz-work
if [ "${1:-}" = --minimise ]; then
  t=$2
  shift 2
  rm -rf "$work/$t.min" && mkdir -p "$work/$t.min"
  "$bin/${t}_fuzzer" -merge=1 "$@" "$work/$t.min" "fuzz/corpus/$t" "$work/$t" >"$work/$t.merge.log" 2>&1
  rm -rf "fuzz/corpus/$t" && cp -r "$work/$t.min" "fuzz/corpus/$t"
  echo "$t: $(ls "fuzz/corpus/$t" | wc -l) inputs kept"
  exit 0
fi
t=$1 runs=$2 seconds=$3
shift 3
mkdir -p "$work/$t" "$work/artifacts/$t"
log="$work/$t.$(date +%s).log"
status=0
"$bin/${t}_fuzzer" -runs="$runs" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/$t/" "$@" "$work/$t" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
n=$(sed -n 's/^stat::number_of_executed_units: //p' "$log")
echo "$t: ${n:-0} executions (log $log, exit $status)"
exit $status
