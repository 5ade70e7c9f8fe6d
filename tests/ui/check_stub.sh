#!/usr/bin/env bash
# The setup stubs: the release build (win32) fits before the package offset
# with room for the integrity record at the end of the padding, and both
# builds import nothing but DLLs every Windows system has, and of them no
# function that takes its text in the system's code page.
#
#   check_stub.sh WIN32_SETUP WIN64_SETUP
set -euo pipefail
PACKAGE_OFFSET=258048
RECORD_SIZE=56
SYSTEM_DLLS='^(kernel32|user32|gdi32|comctl32|shell32|ole32|oleaut32|advapi32|msvcrt)\.dll$'
status=0
checked=0
for exe in "$@"; do
  [ -f "$exe" ] || { echo "skip: $exe not built"; continue; }
  checked=$((checked + 1))
  headers=$(x86_64-w64-mingw32-objdump -p "$exe")
  size=$(stat -c %s "$exe")
  echo "$exe: $size bytes"
  # A here-string, not a pipe: grep -q stops at the first match, and with
  # pipefail the writer's broken pipe on this long listing would make the
  # test say "not a 32-bit program" and skip the size check.
  if grep -q 'file format pei-i386' <<<"$headers" && [ "$size" -gt $((PACKAGE_OFFSET - RECORD_SIZE)) ]; then
    echo "FAIL: the release stub leaves no room for the integrity record before the package offset $PACKAGE_OFFSET" >&2
    status=1
  fi
  while read -r dll; do
    echo "  imports $dll"
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$SYSTEM_DLLS"; then
      echo "FAIL: $exe imports $dll, which is no system DLL" >&2
      status=1
    fi
  done < <(echo "$headers" | sed -n 's/^\s*DLL Name: //p')
  # No function that reads or writes text in the system's code page (an
  # ANSI "A" function): the package's code page 936 goes to the wide ones.
  # The 32-bit compiler's own start-up code (crtbegin.o) looks up its
  # unwinder's DLL by an ASCII name with two of them.
  allowed='^$'
  if grep -q 'file format pei-i386' <<<"$headers"; then allowed='^(GetModuleHandleA|LoadLibraryA)$'; fi
  ansi=$(awk '/DLL Name:/ { dll = $3 } /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print $3 }' <<<"$headers" |
         grep -E '[a-z0-9]A$' | grep -Ev "$allowed" || true)
  if [ -n "$ansi" ]; then
    echo "FAIL: $exe imports ANSI functions, which read text in the system's code page:" $ansi >&2
    status=1
  fi
done
[ $checked -gt 0 ] || exit 77
exit $status
