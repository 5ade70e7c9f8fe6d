#!/usr/bin/env bash
# The sample product as a person gets it: packed by setupkit with the
# project's setup program and uninstaller, installed through the whole wizard,
# then removed by the installed "卸载.exe". Nothing of it may be left: not the
# installation directory, not a link, not the program group.
#
# wine_sample_roundtrip.sh SETUPKIT STUB UNINSTALLER OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../wine/lib.sh
source "$root/tests/wine/lib.sh"
sample_test_begin "$@"
pack_sample "$out/setup-sample.exe"
SETUPKIT_KEEP_PREFIX= RUN_SETUP_OUT="$out/screens" "$root/scripts/run-setup.sh" --uninstall "$out/setup-sample.exe"
