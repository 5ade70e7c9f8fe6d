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

# The application manifest: elevation as the installation needs it (never
# more), every Windows version from 7 to 11 named, so none runs it virtualised.
echo "$rc" | python3 -c '
import re, sys, xml.etree.ElementTree as ET
rc = sys.stdin.read()
m = re.search(r"^1 24 .*?\nBEGIN\n(.*?)\nEND", rc, re.S | re.M)
if not m:
    sys.exit("FAIL: no application manifest (resource 1, type 24)")
text = "".join(re.findall(r"\"((?:[^\"]|\"\")*)\"", m.group(1))).replace("\"\"", "\"").replace("\\n", "\n")
root = ET.fromstring(text)
asm3, compat = "{urn:schemas-microsoft-com:asm.v3}", "{urn:schemas-microsoft-com:compatibility.v1}"
levels = [(e.get("level"), e.get("uiAccess")) for e in root.iter(asm3 + "requestedExecutionLevel")]
if levels != [("highestAvailable", "false")]:
    sys.exit("FAIL: requested execution level %r, expected highestAvailable without uiAccess" % levels)
want = {"35138b9a-5d96-4fbd-8e2d-a2440225f93a": "7", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38": "8",
        "1f676c76-80e1-4239-95bb-83d0f6d0da78": "8.1", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a": "10 and 11"}
have = {e.get("Id", "").strip("{}").lower() for e in root.iter(compat + "supportedOS")}
missing = [v for k, v in want.items() if k not in have]
if missing:
    sys.exit("FAIL: the manifest does not name Windows " + ", ".join(missing))
print("ok: manifest asks for highestAvailable and names Windows 7 to 11")
'
