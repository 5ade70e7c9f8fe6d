#!/usr/bin/env bash
# The setup program's compiled dialog templates: the progress bar (1010) is
# created hidden, so no empty bar shows before the installation starts or
# beside the message of one that could not start.
#
#   check_resources.sh RESOURCE_OBJECT
set -euo pipefail
res=$1
[ -f "$res" ] || { echo "skip: $res not built"; exit 77; }
rc=$(x86_64-w64-mingw32-windres -i "$res" -O rc)
line=$(echo "$rc" | grep -E '^\s*CONTROL .*, 1010, "MSCTLS_PROGRESS32"' || true)
[ -n "$line" ] || { echo "FAIL: no progress bar 1010 in $res" >&2; exit 1; }
echo "$line"
style=$(echo "$line" | sed -E 's/.*"MSCTLS_PROGRESS32", *(0x[0-9a-fA-F]+|[0-9]+).*/\1/')
WS_VISIBLE=$((0x10000000))
if (( style & WS_VISIBLE )); then
  echo "FAIL: the progress bar is created visible (style $style)" >&2
  exit 1
fi
echo "ok: created hidden (style $style)"
