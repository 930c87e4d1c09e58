#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a folder of Debian packages with `apt-get install ./*.deb` in a clean
# Debian 12 chroot, so that only their declared dependencies come along, then
# builds the consumers of examples/consumer/ there through pkg-config and
# find_package, and runs them. Needs root; runs in a private mount namespace.
# Usage: package-chroot.sh <folder of .deb files>
#
# With --shlibdeps, it works out a package's dependencies as Debian's build
# does, with the SDK's packages installed: in a clean chroot with those
# packages and the libraries the library links, dpkg-shlibdeps reads the shlibs
# or symbols files of the packages that ship the libraries the ELF files need,
# and dpkg-query names the package that ships /usr/include/vexasdk.h. Prints
# "shlibs:Depends=..." and "header-package=..."; fails on any warning.
# Usage: package-chroot.sh --shlibdeps <folder of the SDK's .deb files> <folder with debian/> <ELF file>...
#   (the ELF files relative to that folder, such as debian/libvexanetsdkcpp6/usr/lib/...)
#
# The chroot's base (debootstrap's minbase with the consumers' build tools, and
# nothing of D-Bus or GLib) is made once into $VEXA_CHROOT_CACHE (default
# build-chroot/) and reused while its recipe is the same; apt's downloads are
# kept there too. Each run works on a fresh copy of the base. Every step is
# bounded by a time-out. The mirror is the one this machine's apt uses.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=install
if [ "${1:-}" = "--shlibdeps" ]; then
  mode=shlibdeps
  [ "$#" -ge 4 ] || { echo "usage: package-chroot.sh --shlibdeps <SDK .deb folder> <folder with debian/> <ELF file>..." >&2; exit 2; }
  sdk_debs="$(cd "$2" && pwd)"; tree="$(cd "$3" && pwd)"
  shift 3; elf_files=("$@")
  set -- "$sdk_debs"
fi
debs="$(cd "$1" && pwd)"
if [ -z "${VEXA_CHROOT_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "package-chroot: FAILED: needs root (debootstrap, chroot)"; exit 1; }
  "$root/scripts/deps.sh" debootstrap util-linux
  if [ "$mode" = shlibdeps ]; then
    exec env VEXA_CHROOT_NAMESPACE=1 unshare -m --propagation private -- "$0" --shlibdeps "$sdk_debs" "$tree" "${elf_files[@]}"
  fi
  exec env VEXA_CHROOT_NAMESPACE=1 unshare -m --propagation private -- "$0" "$@"
fi
cache="${VEXA_CHROOT_CACHE:-$root/build-chroot}"
tools=(g++ make cmake pkg-config dpkg-dev)
mirror="$(awk '$1 == "Types:" {deb = 0; for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1}
  deb && $1 == "URIs:" {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)"
[ -n "$mirror" ] || mirror="$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)"
[ -n "$mirror" ] || { echo "package-chroot: FAILED: no Debian mirror in /etc/apt"; exit 1; }

recipe="debootstrap --variant=minbase --include=${tools[*]} bookworm"
if [ "$(cat "$cache/base.recipe" 2>/dev/null)" != "$recipe" ]; then
  echo "package-chroot: making the base: $recipe"
  rm -rf "$cache/base" "$cache/base.recipe"
  mkdir -p "$cache/archives/partial"
  timeout 1200 debootstrap --variant=minbase --include="$(IFS=,; echo "${tools[*]}")" \
    --cache-dir="$cache/archives" bookworm "$cache/base" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 30 "$cache/debootstrap.log"; echo "package-chroot: FAILED: debootstrap"; exit 1; }
  rm -f "$cache"/base/var/cache/apt/archives/*.deb
  echo "$recipe" >"$cache/base.recipe"
fi

work="$(mktemp -d /tmp/vexa-chroot.XXXXXX)"
chroot_root="$work/root"
# The mounts go first: a removal must never reach /proc or the download cache.
trap 'umount "$chroot_root/var/cache/apt/archives" "$chroot_root/proc" 2>/dev/null; rm -rf --one-file-system "$work"' EXIT
cp -a "$cache/base" "$chroot_root"
mount -t proc proc "$chroot_root/proc"
mount --bind "$cache/archives" "$chroot_root/var/cache/apt/archives"
cp /etc/resolv.conf "$chroot_root/etc/resolv.conf"
mkdir "$chroot_root/debs" && cp "$debs"/*.deb "$chroot_root/debs/"
cp -r "$root/examples/consumer" "$chroot_root/consumer"

# in_root <seconds> <command...>: the command in the chroot, with a clean environment.
in_root() {
  local seconds="$1"; shift
  timeout "$seconds" chroot "$chroot_root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"
}

in_root 300 apt-get update -qq >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; echo "package-chroot: FAILED: apt-get update"; exit 1; }

if [ "$mode" = shlibdeps ]; then
  # The SDK's packages as a build would have them, and what the library links.
  if ! in_root 600 sh -c 'cd /debs && apt-get install -y -q --no-install-recommends ./*.deb libdbus-1-3 libdbus-glib-1-2 libglib2.0-0' \
      >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2; echo "package-chroot: FAILED: installing the SDK's packages" >&2; exit 1
  fi
  cp -a "$tree" "$chroot_root/build"
  files=()
  for file in "${elf_files[@]}"; do files+=("-e$file"); done
  if ! in_root 120 sh -c 'cd /build && dpkg-shlibdeps -O "$@"' sh "${files[@]}" >"$work/shlibdeps.out" 2>"$work/shlibdeps.log" ||
      [ -s "$work/shlibdeps.log" ]; then
    cat "$work/shlibdeps.log" >&2; echo "package-chroot: FAILED: dpkg-shlibdeps failed or warned" >&2; exit 1
  fi
  cat "$work/shlibdeps.out"
  header="$(in_root 30 dpkg-query -S /usr/include/vexasdk.h)" ||
    { echo "package-chroot: FAILED: no installed package ships /usr/include/vexasdk.h" >&2; exit 1; }
  echo "header-package=${header%%:*}"
  exit 0
fi

echo "\$ apt-get install ./*.deb   # in a fresh Debian 12 chroot: $(cd "$chroot_root/debs" && echo *.deb)"
if ! in_root 600 sh -c 'cd /debs && apt-get install -y -q --no-install-recommends ./*.deb' >"$work/install.log" 2>&1; then
  cat "$work/install.log"; echo "package-chroot: FAILED: apt-get install ./*.deb"; exit 1
fi
sed -n '/^The following NEW packages/,/^[0-9]* upgraded/p' "$work/install.log" | sed 's/^/  /'

failed=0
library="$(in_root 30 sh -c 'ls /usr/lib/*/libvexanetsdkcpp.so.6')"
echo "\$ ldd $library"
in_root 30 ldd "$library" | sed 's/^/  /' | tee "$work/ldd.log"
! grep -q "not found" "$work/ldd.log" || { echo "FAILED: the installed library misses libraries"; failed=1; }
for kind in pkgconfig cmake; do
  echo "\$ cmake -S /consumer/$kind -B /tmp/$kind && cmake --build /tmp/$kind && /tmp/$kind/consumer_$kind"
  if in_root 300 sh -c "cmake -S /consumer/$kind -B /tmp/$kind >/dev/null && cmake --build /tmp/$kind >/dev/null" \
      >"$work/$kind.log" 2>&1 && in_root 60 "/tmp/$kind/consumer_$kind" >>"$work/$kind.log" 2>&1; then
    grep '^consumer:' "$work/$kind.log" | tail -n 1 | sed 's/^/  /'
  else
    sed 's/^/  /' "$work/$kind.log"; echo "FAILED: the $kind consumer in the chroot"; failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "package-chroot: the packages installed with apt-get in a clean Debian 12 chroot; both consumers built and ran"
