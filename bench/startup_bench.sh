#!/usr/bin/env bash
# Start-up of the setup program under Wine (the 64-bit build), against a
# minimal dialog program of the same window framework (bench/win) and Wine's
# notepad, all in one fresh prefix: the working set (VmRSS of the program's
# process) once its first window shows, and the time from the start of the
# process until that window is visible. Prints the figures and the ratios.
#
#   bench/startup_bench.sh [RUNS]
#
# Needs build/native (setupkit), build/win64 (setup.exe, uninstall.exe,
# bench/win/minimal_dialog.exe), Wine, Xvfb and xdotool. The setup program
# carries the sample product (examples/sample). SETUP_STUB=PATH measures
# another 64-bit build of the setup program instead.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
out=build/bench-startup
mkdir -p "$out"
build/native/tools/setupkit build examples/sample/setup.toml -o "$out/setup.exe" --quiet \
  --stub "${SETUP_STUB:-build/win64/ui/setup.exe}" --uninstaller build/win64/uninstall/uninstall.exe
cp build/win64/bench/win/minimal_dialog.exe "$out/minimal_dialog.exe"

source tests/wine/lib.sh
SETUPKIT_OWN_DISPLAY=1 wine_start
# Keep Wine's server and services up between the runs, so each figure is the
# program's own start and not Wine's.
"$WINESERVER" -p

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# measure PROGRAM CLASS: starts PROGRAM, waits for a visible window of X
# class CLASS, lets it settle, and prints "milliseconds kibibytes".
measure() {
  local program=$1 class=$2 start shown pid id=""
  start=$(now_ms)
  "$WINE" "$program" >/dev/null 2>&1 &
  pid=$!
  while [ -z "$id" ]; do
    id=$(xdotool search --onlyvisible --class "^${class//./\\.}\$" 2>/dev/null | head -n1 || true)
    if [ $(($(now_ms) - start)) -gt 60000 ]; then echo "no window of $program" >&2; return 1; fi
    [ -n "$id" ] || sleep 0.01
  done
  shown=$(now_ms)
  sleep 1  # what the program does right after its window shows belongs to its start
  local rss
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # The next program must not find this one's window.
  while xdotool search --onlyvisible --class "^${class//./\\.}\$" >/dev/null 2>&1; do sleep 0.05; done
  echo "$((shown - start)) $rss"
}

declare -A time_sum rss_sum
names=(setup minimal notepad)
declare -A program=([setup]="$out/setup.exe" [minimal]="$out/minimal_dialog.exe" [notepad]=notepad)
declare -A class=([setup]=setup.exe [minimal]=minimal_dialog.exe [notepad]=notepad.exe)
for n in "${names[@]}"; do
  measure "${program[$n]}" "${class[$n]}" >/dev/null  # warm-up: DLLs into the page cache
  time_sum[$n]=0 rss_sum[$n]=0
done
for r in $(seq 1 "$runs"); do
  for n in "${names[@]}"; do
    read -r ms kib < <(measure "${program[$n]}" "${class[$n]}")
    time_sum[$n]=$((time_sum[$n] + ms))
    rss_sum[$n]=$((rss_sum[$n] + kib))
  done
done

echo "start-up under Wine (wine64, fresh prefix), mean of $runs runs each"
printf '%-10s %12s %14s\n' program "to window" "working set"
for n in "${names[@]}"; do
  printf '%-10s %9d ms %10d KiB\n' "$n" $((time_sum[$n] / runs)) $((rss_sum[$n] / runs))
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
echo "setup / minimal dialog: working set $(ratio "${rss_sum[setup]}" "${rss_sum[minimal]}"), time to window $(ratio "${time_sum[setup]}" "${time_sum[minimal]}")"
echo "setup / notepad:        working set $(ratio "${rss_sum[setup]}" "${rss_sum[notepad]}"), time to window $(ratio "${time_sum[setup]}" "${time_sum[notepad]}")"
