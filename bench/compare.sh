#!/usr/bin/env bash
# Reference figures beside bench/encoder_bench: sizes and times of gzip -9 and
# xz -9 on the same inputs, and whole `setupkit build` runs over the
# product-like set with 1 and 2 jobs (hyperfine).
#
#   bench/compare.sh [CORPUS [SETUPKIT]]   (defaults: build/bench-corpus, build/native/tools/setupkit)
#
# gzip and xz see the product as one tar file, so they may use repeats across
# files; the package packs each file on its own, in independent 64 KiB blocks.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-build/bench-corpus}
setupkit=$(realpath "${2:-build/native/tools/setupkit}")
[ -d "$corpus/product" ] || python3 bench/make_corpus.py "$corpus"
work=$(mktemp -d "${TMPDIR:-/tmp}/setupkit-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$work/product.tar" -C "$corpus" product
cp "$corpus/text.txt" "$corpus/code.bin" "$corpus/bitmap.bmp" "$work/"

mean() {  # mean seconds of command N in a hyperfine JSON file
  python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['mean'])" "$1" "$2"
}

printf '| input | bytes | gzip -9 bytes | gzip -9 MB/s | xz -9 bytes | xz -9 MB/s |\n|---|---:|---:|---:|---:|---:|\n'
for f in text.txt code.bin bitmap.bmp product.tar; do
  in="$work/$f"
  raw=$(stat -c %s "$in")
  gz=$(gzip -9 -c "$in" | wc -c)
  xzs=$(xz -9 -c "$in" | wc -c)
  hyperfine -N --warmup 1 --runs 5 --export-json "$work/$f.json" "gzip -9 -c $in" "xz -9 -c $in" >/dev/null 2>&1
  printf '| %s | %d | %d | %.1f | %d | %.1f |\n' "$f" "$raw" "$gz" \
    "$(python3 -c "print($raw / $(mean "$work/$f.json" 0) / 1e6)")" "$xzs" \
    "$(python3 -c "print($raw / $(mean "$work/$f.json" 1) / 1e6)")"
done

# Whole builds of the product-like set: a manifest over its folder, and
# small stand-ins for the setup program and the uninstaller.
python3 tests/tools/pack/fake_program.py "$work/stub.exe" setup
python3 tests/tools/pack/fake_program.py "$work/uninstall.exe" uninstaller
cat >"$work/product.toml" <<TOML
[product]
name = "bench"
version = "1"
install_dir = 'C:\\bench'
[pages]
[files]
source = "$(realpath "$corpus/product")"
[times]
all = 2024-01-01T00:00:00Z
TOML
build="$setupkit build $work/product.toml --stub $work/stub.exe --uninstaller $work/uninstall.exe --quiet"
hyperfine -N --warmup 1 --runs 5 --export-json "$work/build.json" \
  "$build -o $work/one.exe --jobs 1" "$build -o $work/two.exe --jobs 2" >/dev/null 2>&1
cmp -s "$work/one.exe" "$work/two.exe" || { echo "compare: 1 and 2 jobs gave different bytes" >&2; exit 1; }
raw=$(find "$corpus/product" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
printf '\n| setupkit build, product-like set | bytes in | setup executable | MB/s |\n|---|---:|---:|---:|\n'
for j in 0 1; do
  printf '| %d job%s | %d | %d | %.1f |\n' $((j + 1)) "$([ $j = 1 ] && echo s)" "$raw" \
    "$(stat -c %s "$work/one.exe")" "$(python3 -c "print($raw / $(mean "$work/build.json" $j) / 1e6)")"
done
