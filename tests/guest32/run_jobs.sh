#!/usr/bin/env bash
# Runs the 32-bit jobs in one boot of the guest (scripts/guest32/run.sh).
# Passes when the guest ran them all, whatever their results: each job's test
# (job_result.sh) reports its own. Fails when the guest cannot be built or
# does not finish. A program not built skips it (77), as every Wine test
# skips, and then every job's test too: ctest lists each as skipped.
#
#   run_jobs.sh OUT WIN32_DIR SETUPKIT FIXTURE JOB.sh...
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$1 WIN32_DIR=$2; shift 2
SETUPKIT=$1 FIXTURE=$2; shift 2
rm -rf "$OUT"
mkdir -p "$OUT"
for f in "$WIN32_DIR/ui/setup.exe" "$WIN32_DIR/uninstall/uninstall.exe" "$WIN32_DIR/engine/install_driver.exe" \
         "$SETUPKIT" "$FIXTURE"; do
  [ -f "$f" ] || { echo "skipped: $f is not built" | tee "$OUT/skipped"; exit 77; }
done
# The guest's jobs start in another folder: every path they get is absolute.
WIN32_DIR=$(realpath "$WIN32_DIR")
export JOB_SETUPKIT=$(realpath "$SETUPKIT") JOB_FIXTURE=$(realpath "$FIXTURE") JOB_WIN32_DIR=$WIN32_DIR
# The walk's setup executable is packed here, not in the much slower guest.
packed=$OUT/.packed/setup_e2e
mkdir -p "$packed"
t=$SECONDS
"$JOB_FIXTURE" --project "$packed/product" --expect "$packed/expect.json" \
  --uninstaller "$WIN32_DIR/uninstall/uninstall.exe" >/dev/null
"$JOB_SETUPKIT" build "$packed/product/setup.toml" -o "$packed/setup-e2e.exe" \
  --stub "$WIN32_DIR/ui/setup.exe" >"$OUT/.packed/log" 2>&1 ||
  { cat "$OUT/.packed/log" >&2; echo "FAIL: packing the walk's setup executable" >&2; exit 1; }
echo "packed the walk's setup executable on the host in $((SECONDS - t)) s"
export JOB_E2E_PACKED=$packed
rc=0
# The guest's limits follow the speed it measures (GUEST32_TIMEOUT: a fixed
# limit for the whole guest instead).
"$ROOT/scripts/guest32/run.sh" ${GUEST32_TIMEOUT:+--timeout "$GUEST32_TIMEOUT"} "$OUT" "$@" >"$OUT/guest.log" 2>&1 || rc=$?
grep -a '^guest32:\|passed\|FAILED' "$OUT/guest.log" || true
case $rc in
  0|1) echo "the guest ran every job; results: $OUT/summary" ;;
  *) echo "FAIL: the guest did not run the jobs (exit $rc); see $OUT/guest.log" >&2; tail -n 40 "$OUT/guest.log" >&2; exit 1 ;;
esac
