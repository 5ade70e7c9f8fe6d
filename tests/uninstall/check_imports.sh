#!/usr/bin/env bash
# The uninstaller has no C runtime: it imports from the system's own DLLs
# only, and not from msvcrt (a C library call that crept in would show
# there, or fail to link).
#
#   check_imports.sh UNINSTALL.EXE...
set -euo pipefail
ALLOWED='^(kernel32|user32|shell32|ole32|advapi32)\.dll$'
status=0
checked=0
for exe in "$@"; do
  [ -f "$exe" ] || { echo "skip: $exe not built"; continue; }
  checked=$((checked + 1))
  echo "$exe: $(stat -c %s "$exe") bytes"
  while read -r dll; do
    echo "  imports $dll"
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$ALLOWED"; then
      echo "FAIL: $exe imports $dll" >&2
      status=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
done
[ $checked -gt 0 ] || exit 77
exit $status
