#!/usr/bin/env bash
# Figures for the extractor and the loader on a package of the typical scale
# (about 6.8 MB, 78 groups, 462 files):
#   - setupkit extract (one and two threads) against tar -xf of the same tree
#     (hyperfine, the output folder removed before every run);
#   - peak memory of both (/usr/bin/time -v);
#   - the loader against reading the file once (Google Benchmark, and peak
#     memory of `setupkit info` against `cat`).
#
# bench/extract_bench.sh [BUILD_DIR]   (default build/native, a release-type build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
setupkit=$build/tools/setupkit
work=$(mktemp -d "${TMPDIR:-/tmp}/setupkit-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/make_typical_package" "$work"
tar -cf "$work/typical.tar" -C "$work/tree" .
gzip -6 -c "$work/typical.tar" >"$work/typical.tar.gz"
pkg=$work/typical.exe
echo "package: $(stat -c %s "$pkg") bytes ($(( $(stat -c %s "$pkg") - 258048 )) after the stub)," \
     "tree: $(du -sb "$work/tree" | cut -f1) bytes, tar: $(stat -c %s "$work/typical.tar") bytes"
"$setupkit" test -q "$pkg"

echo
echo "== extraction time"
hyperfine -N --warmup 5 --runs "${RUNS:-50}" \
  --prepare "rm -rf $work/out" \
  -n "setupkit extract (1 thread)" "$setupkit extract $pkg -d $work/out -q -j 1" \
  -n "setupkit extract (2 threads)" "$setupkit extract $pkg -d $work/out -q -j 2" \
  --export-markdown "$work/extract.md"
hyperfine -N --warmup 5 --runs "${RUNS:-50}" \
  --prepare "sh -c 'rm -rf $work/out && mkdir $work/out'" \
  -n "tar -xf" "tar -xf $work/typical.tar -C $work/out" \
  -n "tar -xzf (one thread)" "tar -xzf $work/typical.tar.gz -C $work/out" \
  --export-markdown "$work/tar.md"
cat "$work/extract.md" "$work/tar.md"

echo
echo "== peak memory (maximum resident set size)"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
rm -rf "$work/out"
echo "setupkit extract -j 1: $(peak "$setupkit" extract "$pkg" -d "$work/out" -q -j 1) KiB"
rm -rf "$work/out"
echo "setupkit extract -j 2: $(peak "$setupkit" extract "$pkg" -d "$work/out" -q -j 2) KiB"
rm -rf "$work/out" && mkdir "$work/out"
echo "tar -xf:              $(peak tar -xf "$work/typical.tar" -C "$work/out") KiB"
echo "setupkit info (loader): $(peak "$setupkit" info "$pkg") KiB"
echo "cat (reading once):     $(peak cat "$pkg") KiB"

echo
echo "== loader against reading the file once"
"$build/bench/loader_bench" "$pkg" --benchmark_min_time=0.5

echo
echo "== one large file (the tar above, four times: about 46 MB), 1 and 2 threads"
echo "   beside it, two 1-thread extractions at once: the most two threads can gain on this machine now"
mkdir -p "$work/one"
cat "$work/typical.tar" "$work/typical.tar" "$work/typical.tar" "$work/typical.tar" >"$work/one/big.tar"
python3 "$root/tests/tools/pack/fake_program.py" "$work/stub.exe" setup
python3 "$root/tests/tools/pack/fake_program.py" "$work/uninstall.exe" uninstaller
printf '[product]\nname = "one"\nversion = "1"\ninstall_dir = '"'"'C:\\one'"'"'\n[files]\nsource = "%s"\n[times]\nall = 2024-01-01T00:00:00Z\n' \
  "$work/one" >"$work/one.toml"
"$setupkit" build "$work/one.toml" -o "$work/one.exe" --stub "$work/stub.exe" --uninstaller "$work/uninstall.exe" \
  --quiet 2>/dev/null
hyperfine -N --warmup 2 --runs "${RUNS:-20}" --prepare "rm -rf $work/o1 $work/o2" \
  -n "one file, 1 thread" "$setupkit extract $work/one.exe -d $work/o1 -q -j 1" \
  -n "one file, 2 threads" "$setupkit extract $work/one.exe -d $work/o1 -q -j 2" \
  -n "two 1-thread runs at once" \
  "bash -c '$setupkit extract $work/one.exe -d $work/o1 -q -j 1 & $setupkit extract $work/one.exe -d $work/o2 -q -j 1; wait'" \
  --export-markdown "$work/one.md" >/dev/null
cat "$work/one.md"
