#!/usr/bin/env bash
# `setupkit build --jobs 2` against `--jobs 1` (hyperfine, same run) on the
# product-like set of bench/make_corpus.py and on one large file (the same
# bytes as a single 10 MB file), with the outputs compared byte for byte.
# Beside each figure: the most that two threads can gain on this machine at
# the moment, measured as one `--jobs 1` build against two of them at once
# (on a shared machine the second core is not always there).
#
#   bench/pack_jobs_bench.sh [CORPUS [SETUPKIT]]   (defaults: build/bench-corpus, build/native/tools/setupkit)
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-build/bench-corpus}
setupkit=$(realpath "${2:-build/native/tools/setupkit}")
[ -d "$corpus/product" ] || python3 bench/make_corpus.py "$corpus"
work=$(mktemp -d "${TMPDIR:-/tmp}/setupkit-jobs.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/large"
find "$corpus/product" -type f | sort | xargs cat >"$work/large/big.bin"
python3 tests/tools/pack/fake_program.py "$work/stub.exe" setup
python3 tests/tools/pack/fake_program.py "$work/uninstall.exe" uninstaller
for set in product large; do
  src=$([ $set = product ] && realpath "$corpus/product" || echo "$work/large")
  cat >"$work/$set.toml" <<TOML
[product]
name = "bench"
version = "1"
install_dir = 'C:\\bench'
[files]
source = "$src"
[times]
all = 2024-01-01T00:00:00Z
TOML
done

mean() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['mean'])" "$1" "$2"; }
echo "| input | bytes | --jobs 1 (s) | --jobs 2 (s) | speed-up | two threads could gain at most |"
echo "|---|---:|---:|---:|---:|---:|"
for set in large product; do
  build="$setupkit build $work/$set.toml --stub $work/stub.exe --uninstaller $work/uninstall.exe --quiet"
  hyperfine -N --warmup 1 --runs 10 --export-json "$work/$set.json" \
    "$build -o $work/$set-1.exe --jobs 1" "$build -o $work/$set-2.exe --jobs 2" \
    "bash -c '$build -o $work/$set-a.exe --jobs 1 & $build -o $work/$set-b.exe --jobs 1; wait'" >/dev/null
  cmp -s "$work/$set-1.exe" "$work/$set-2.exe" || { echo "1 and 2 jobs gave different bytes for $set" >&2; exit 1; }
  one=$(mean "$work/$set.json" 0) two=$(mean "$work/$set.json" 1) pair=$(mean "$work/$set.json" 2)
  raw=$(find "$([ $set = product ] && echo "$corpus/product" || echo "$work/large")" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  python3 -c "print('| %s | %d | %.3f | %.3f | %.2fx | %.2fx |' % ('$set', $raw, $one, $two, $one / $two, 2 * $one / $pair))"
done
