#!/usr/bin/env bash
# Plain extraction writes the files only: a package with no files and no
# installation directory extracts to nothing with success and says so, and
# links whose installed paths would pass the setup program's 255 bytes do
# not fail it (they are not written; --as-install still refuses them).
#
#   plain_test.sh SETUPKIT MAKE_FIXTURE
set -uo pipefail
setupkit=$1 make_fixture=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
for s in plain-nothing plain-long-links; do "$make_fixture" "$s" "$work" || exit 1; done

# FIXTURE ARGS | EXIT | a line the output holds (stdout and stderr)
cases=(
  "plain-nothing||0|the package holds no files: nothing to extract"
  "plain-nothing|-q|0|"
  "plain-long-links||0|1 file extracted into"
  "plain-long-links|--as-install|3|refused: link path longer than 255 bytes"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r fixture args want line <<<"$c"
  n=$((n + 1))
  out="$work/out$n"
  # shellcheck disable=SC2086
  "$setupkit" extract "$work/$fixture.exe" -d "$out" $args >"$work/$n.log" 2>&1
  rc=$?
  [ "$rc" = "$want" ] || fail "$fixture $args: exit code $rc, not $want: $(cat "$work/$n.log")"
  [ -z "$line" ] || grep -q -- "$line" "$work/$n.log" || fail "$fixture $args: no '$line' in: $(cat "$work/$n.log")"
done
[ -z "$(ls -A "$work/out1")" ] || fail "plain-nothing: something was written: $(ls -A "$work/out1")"
[ -z "$(cat "$work/2.log")" ] || fail "plain-nothing -q: not quiet: $(cat "$work/2.log")"
cmp -s "$work/out3/good/fine.txt" <(printf fine) || fail "plain-long-links: good/fine.txt not extracted"
[ -z "$(find "$work/out3" -name '*.lnk')" ] || fail "plain-long-links: a link was written"
[ $status = 0 ] && echo "plain extraction: $n cases"
exit $status
