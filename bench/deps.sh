#!/usr/bin/env bash
# Installs, with apt-get, what bench/solid_compare.sh alone needs beside the
# project's own dependencies (scripts/deps.sh): makensis and 7z as yardsticks.
# Only what is missing is installed.
set -euo pipefail
packages=(nsis p7zip-full hyperfine xz-utils binutils-mingw-w64-x86-64 wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "bench deps: installing ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
