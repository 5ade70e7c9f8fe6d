#!/usr/bin/env bash
# Makes the files of the 32-bit guest in build/guest32 when they are missing:
#   kernel      which of Debian's kernels in /boot the guest boots
#   initrd.img  busybox, the kernel's virtio, 9p and overlay modules, init
#   wine32/     Debian's i386 Wine and its libraries (from debs/, which
#               scripts/deps.sh downloads), unpacked, an overlay layer
# Safe to run again: it does nothing when all is there and up to date.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
G=$ROOT/build/guest32
HERE=$ROOT/scripts/guest32
[ -f "$G/debs/complete" ] || { echo "guest32: no i386 packages in $G/debs (scripts/deps.sh)" >&2; exit 1; }

kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n1)
[ -n "$kernel" ] || { echo "guest32: no Debian kernel in /boot (linux-image-amd64)" >&2; exit 1; }
kver=${kernel#/boot/vmlinuz-}
[ -d "/lib/modules/$kver" ] || { echo "guest32: no modules for $kver" >&2; exit 1; }

if [ ! -f "$G/initrd.img" ] || [ "$(cat "$G/kernel" 2>/dev/null)" != "$kernel" ] \
   || [ "$HERE/init" -nt "$G/initrd.img" ] || [ "$0" -nt "$G/initrd.img" ]; then
  echo "guest32: making the initramfs for $kver" >&2
  tmp=$(mktemp -d "$G/initrd.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp"/{bin,dev,proc,sys,lib/modules,host,wine32,out,layers,root}
  cp /bin/busybox "$tmp/bin/busybox"
  # Every module the shares and the overlay need, dependencies first.
  order=()
  add_module() {
    local m=$1 d
    for d in $(modinfo -k "$kver" -F depends "$m" | tr ',' ' '); do add_module "$d"; done
    [[ " ${order[*]} " == *" $m "* ]] || order+=("$m")
  }
  for m in virtio_pci 9pnet_virtio 9p overlay; do add_module "$m"; done
  for m in "${order[@]}"; do
    f=$(modinfo -k "$kver" -F filename "$m")
    case $f in
      *.ko.xz) xz -dc "$f" >"$tmp/lib/modules/$m.ko" ;;
      *.ko.zst) zstd -qdc "$f" >"$tmp/lib/modules/$m.ko" ;;
      *) cp "$f" "$tmp/lib/modules/$m.ko" ;;
    esac
    echo "$m" >>"$tmp/lib/modules/order"
  done
  cp "$HERE/init" "$tmp/init"
  chmod 755 "$tmp/init"
  (cd "$tmp" && find . | cpio -o -H newc --quiet | gzip -1) >"$G/initrd.img.new"
  mv "$G/initrd.img.new" "$G/initrd.img"
  echo "$kernel" >"$G/kernel"
fi

if [ ! -f "$G/wine32/.complete" ] || [ "$G/debs/complete" -nt "$G/wine32/.complete" ]; then
  echo "guest32: unpacking $(ls "$G/debs"/*.deb | wc -l) i386 packages" >&2
  rm -rf "$G/wine32.new"
  mkdir -p "$G/wine32.new"
  for d in "$G/debs"/*.deb; do dpkg -x "$d" "$G/wine32.new"; done
  # Debian's merged /usr: the host's /lib is a link into /usr, and a folder
  # in this layer would hide it (the i386 loader is looked up as /lib/ld-linux.so.2).
  for d in lib lib32 lib64 bin sbin; do
    if [ -d "$G/wine32.new/$d" ] && [ ! -L "$G/wine32.new/$d" ] && [ -L "/$d" ]; then
      mkdir -p "$G/wine32.new/usr/$d"
      cp -a "$G/wine32.new/$d/." "$G/wine32.new/usr/$d/"
      rm -rf "${G:?}/wine32.new/$d"
    fi
  done
  # What libwine's own installation step does: Wine's zlib1.dll is the
  # MinGW build, marked as one of Wine's builtin DLLs.
  for a in i686:i386 x86_64:x86_64; do
    src=/usr/${a%%:*}-w64-mingw32/lib/zlib1.dll
    [ -f "$src" ] || src=$G/wine32.new$src
    dst=$G/wine32.new/usr/lib/i386-linux-gnu/wine/${a#*:}-windows/zlib1.dll
    [ -d "$(dirname "$dst")" ] || continue
    { head -c 64 "$src"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$src"; } >"$dst"
  done
  touch "$G/wine32.new/.complete"
  rm -rf "$G/wine32"
  mv "$G/wine32.new" "$G/wine32"
fi
