#!/usr/bin/env bash
# The packer's command line: exit codes, messages and outputs for good and
# bad manifests. Usage: cli_test.sh SETUPKIT READBACK SOURCE_DIR
set -uo pipefail
setupkit=$(realpath "$1") readback=$(realpath "$2") src=$(realpath "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/packer-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run NAME WANT_CODE WANT_TEXT -- COMMAND...: the command must exit with
# WANT_CODE and print WANT_TEXT (a fixed string; empty for none) on stderr.
run() {
  local name=$1 want=$2 text=$3; shift 4
  "$@" >"$work/stdout" 2>"$work/stderr"
  local got=$?
  if [ "$got" != "$want" ]; then
    fail "$name: exit code $got, want $want"; sed 's/^/    /' "$work/stderr" >&2
  elif [ -n "$text" ] && ! grep -qF -- "$text" "$work/stderr" "$work/stdout"; then
    fail "$name: output lacks '$text'"; sed 's/^/    /' "$work/stderr" >&2
  fi
}

# Windows programs small enough for tests, with the role markers.
fake="$src/tests/tools/pack/fake_program.py"
python3 "$fake" "$work/stub.exe" setup 0x11
python3 "$fake" "$work/uninstall.exe" uninstaller 0x22
progs=(--stub "$work/stub.exe" --uninstaller "$work/uninstall.exe")
cp -r "$src/examples/sample" "$work/sample"

run "help" 0 "--jobs" -- "$setupkit" build --help
grep -qF "MANIFEST" "$work/stdout" || fail "help: no MANIFEST in the usage"
grep -qF "default: ui/setup.exe of the win32 release build in build/win32" "$work/stdout" ||
  fail "help: the default stub is not shown as the build finds it: $(grep -F -- --stub "$work/stdout")"
grep "default" "$work/stdout" | grep -F "$src/" >/dev/null && fail "help: shows absolute paths of the build tree"
run "version" 0 "" -- "$setupkit" --version
grep -q "^setupkit [0-9]" "$work/stdout" || fail "version: $(cat "$work/stdout")"
run "no manifest" 2 "MANIFEST is required" -- "$setupkit" build -o "$work/x.exe"
run "no output" 2 "--output is required" -- "$setupkit" build "$work/sample/setup.toml"
run "bad progress mode" 2 "--progress" -- "$setupkit" build "$work/sample/setup.toml" -o x --progress sometimes
run "no jobs" 2 "--jobs" -- "$setupkit" build "$work/sample/setup.toml" -o x --jobs 0

# The sample, from another folder: paths in the manifest are its own.
(cd / && run "sample" 0 "wrote $work/out/setup.exe" -- \
  "$setupkit" build "$work/sample/setup.toml" -o "$work/out/setup.exe" "${progs[@]}" --jobs 2 --progress never)
[ -x "$work/out/setup.exe" ] || fail "sample: the output is missing or not executable"
ls -A "$work/out" | grep -v '^setup.exe$' && fail "sample: a temporary file was left behind"
run "read back" 0 "" -- "$readback" "$work/out/setup.exe"
grep -q "^files        8 in 5 groups" "$work/stdout" || fail "read back: $(grep '^files ' "$work/stdout")"
grep -q "^uninstaller  1024 bytes" "$work/stdout" || fail "read back: the uninstaller is not the one given"

run "one job" 0 "" -- "$setupkit" build "$work/sample/setup.toml" -o "$work/one.exe" "${progs[@]}" --jobs 1 --quiet
cmp -s "$work/out/setup.exe" "$work/one.exe" || fail "one job: the bytes differ from two jobs"
[ -s "$work/stderr" ] && fail "one job: --quiet printed: $(cat "$work/stderr")"

# A bad manifest: exit 3, the entry named, and an older output untouched.
sed 's/^name = "示例行情"/name = "示例行情示例行情示例行情示例行情示例行情示例行情示例行情示例行情示例行情示例行情示例行情示例行情示例行情示例行情示例行情示例行情示例行情"/' \
  "$work/sample/setup.toml" >"$work/sample/bad.toml"
echo "old" >"$work/old.exe"
run "name too long" 3 "product.name:" -- "$setupkit" build "$work/sample/bad.toml" -o "$work/old.exe" "${progs[@]}"
grep -qF "136 bytes in code page 936; at most 127 fit" "$work/stderr" || fail "name too long: no width in the message"
grep -qF "nothing was written" "$work/stderr" || fail "name too long: no final line"
[ "$(cat "$work/old.exe")" = "old" ] || fail "name too long: the old output was changed"

printf 'not toml [' >"$work/broken.toml"
run "syntax error" 3 "broken.toml:1:" -- "$setupkit" build "$work/broken.toml" -o "$work/b.exe" "${progs[@]}"
[ -e "$work/b.exe" ] && fail "syntax error: an output was written"
run "manifest missing" 3 "does not exist" -- "$setupkit" build "$work/none.toml" -o "$work/b.exe" "${progs[@]}"
run "stub missing" 3 "--stub: the setup program '$work/gone.exe' does not exist" -- \
  "$setupkit" build "$work/sample/setup.toml" -o "$work/b.exe" --stub "$work/gone.exe" --uninstaller "$work/uninstall.exe"

# Output problems: exit 1.
mkdir "$work/folder"
run "output is a folder" 1 "is a folder" -- "$setupkit" build "$work/sample/setup.toml" -o "$work/folder" "${progs[@]}"
run "output under a file" 1 "cannot be created" -- \
  "$setupkit" build "$work/sample/setup.toml" -o "$work/old.exe/x.exe" "${progs[@]}"

# SIGINT or SIGTERM while packing: the temporary output goes with the process.
for sig in INT TERM; do
  mkdir -p "$work/big/files" "$work/big/out"
  head -c 24000000 /dev/urandom >"$work/big/files/noise.bin"
  printf '[product]\nname = "big"\nversion = "1"\ninstall_dir = '"'"'C:\\big'"'"'\n[files]\nsource = "files"\n' \
    >"$work/big/setup.toml"
  "$setupkit" build "$work/big/setup.toml" -o "$work/big/out/setup.exe" "${progs[@]}" --jobs 1 --quiet \
    2>"$work/big/err" &
  pid=$!
  for _ in $(seq 200); do
    [ -n "$(ls -A "$work/big/out")" ] && break
    sleep 0.05
  done
  [ -n "$(ls -A "$work/big/out")" ] || fail "SIG$sig: no temporary output appeared while packing"
  kill -"$sig" "$pid"
  wait "$pid"
  rc=$?
  [ "$rc" -gt 128 ] || fail "SIG$sig: exit code $rc; the build was not stopped by the signal"
  [ -z "$(ls -A "$work/big/out")" ] || fail "SIG$sig: left behind: $(ls -A "$work/big/out")"
  rm -rf "$work/big"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all command-line checks passed"
