#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this
# machine does not have yet. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libtomlplusplus-dev libdivsufsort-dev zlib1g-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools
  wine64 wine xvfb xdotool x11-utils imagemagick fonts-wqy-zenhei locales
  liblnk-utils crudini hyperfine xz-utils gzip osslsigncode openssl liblzma-dev
)
# The emulated machine that runs the 32-bit programs, when asked for
# (SETUPKIT_GUEST32=1: the 32-bit tests, scripts/run-setup32.sh).
guest32=${SETUPKIT_GUEST32:-0}
case $guest32 in OFF|off|no) guest32=0 ;; esac
if [ "$guest32" != 0 ]; then
  packages+=(qemu-system-x86 linux-image-amd64 busybox-static cpio)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Unix locale sets Wine's system code page: zh_CN.UTF-8 936, which the
# tests run under, and en_US.UTF-8 (1252) and zh_TW.UTF-8 (950), under which
# the setup program must read its code page 936 package just the same.
for loc in zh_CN en_US zh_TW; do
  if ! locale -a 2>/dev/null | grep -i "^$loc\.utf-\?8\$" >/dev/null; then
    echo "deps: generating the $loc.UTF-8 locale" >&2
    $SUDO sed -i "s/^# *\($loc.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$loc.UTF-8 UTF-8" /etc/locale.gen || echo "$loc.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    generate=1
  fi
done
if [ -n "${generate:-}" ]; then $SUDO locale-gen >/dev/null; fi

# The 32-bit guest (scripts/guest32): Debian's i386 Wine is not installed on
# this machine but downloaded into build/guest32/debs and unpacked there.
# Only the i386 packages that this machine lacks are fetched; what it has
# (fonts, configuration, the 64-bit tools) comes from its own root.
# Fetched only when the 32-bit tests are asked for (SETUPKIT_GUEST32=1, as
# scripts/run-setup32.sh does), so that other runs download nothing.
root=$(cd "$(dirname "$0")/.." && pwd)
debs="$root/build/guest32/debs"
if [ "$guest32" != 0 ] && [ ! -f "$debs/complete" ]; then
  if ! dpkg --print-foreign-architectures | grep -x i386 >/dev/null; then
    echo "deps: adding the i386 architecture" >&2
    $SUDO dpkg --add-architecture i386
    $SUDO apt-get update -qq
  fi
  # Wine's X11 extensions are recommendations; the 64-bit Wine here has them.
  wine32=(wine32:i386 libxrender1:i386 libxrandr2:i386 libxi6:i386 libxcursor1:i386
    libxinerama1:i386 libxcomposite1:i386 libxfixes3:i386 libxxf86vm1:i386)
  uris=$(apt-get install --print-uris -qq --no-install-recommends "${wine32[@]}" 2>/dev/null) || {
    $SUDO apt-get update -qq
    uris=$(apt-get install --print-uris -qq --no-install-recommends "${wine32[@]}")
  }
  # 'URI' NAME_VERSION_i386.deb SIZE HASH; a version's epoch colon is %3a.
  want=$(awk '{ f = $2; if (f ~ /_i386\.deb$/) { sub(/_i386\.deb$/, "", f); n = f; sub(/_.*/, "", n);
                v = substr(f, length(n) + 2); gsub(/%3a/, ":", v); print n ":i386=" v } }' <<<"$uris")
  [ -n "$want" ] || { echo "deps: no i386 packages found for ${wine32[*]}" >&2; exit 1; }
  echo "deps: downloading $(wc -l <<<"$want") i386 packages into $debs" >&2
  rm -rf "$debs" && mkdir -p "$debs"
  # apt's download user cannot write into a root-owned folder of the work tree.
  (cd "$debs" && $SUDO apt-get download -qq -o APT::Sandbox::User=root $want >/dev/null)
  echo "$want" >"$debs/complete"
fi
