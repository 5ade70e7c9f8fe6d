#!/usr/bin/env bash
# The uninstaller has no C runtime: it imports from the system's own DLLs
# only, and not from msvcrt (a C library call that crept in would show
# there, or fail to link), and of them no ANSI function.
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
  # No function that takes its text in the system's code page (an ANSI "A"
  # function): the trailer's and the record's code page 936 goes to the wide ones.
  ansi=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print $3 }' |
         grep -E '[a-z0-9]A$' || true)
  if [ -n "$ansi" ]; then
    echo "FAIL: $exe imports ANSI functions:" $ansi >&2
    status=1
  fi
done
[ $checked -gt 0 ] || exit 77
exit $status
