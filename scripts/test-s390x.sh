#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library, the SDK stand-in and the tests as 64-bit big-endian s390x
# with cmake/toolchains/s390x-linux-gnu.cmake, and runs the whole test suite
# under qemu-s390x (binfmt_misc, so test programs that start themselves or each
# other run too); the bus daemons and the bus tools stay native. A second
# big-endian target beside PowerPC, built from Debian's own s390x packages.
#
# The compiler is Debian's cross GCC unpacked into build-s390x/toolchain; the
# target's libraries are Debian's s390x packages unpacked into build-s390x/sysroot
# (apt-get download and dpkg -x: installing them through multiarch fails when the
# host has updates that s390x has not). Both are kept and reused while the
# package versions stay the same.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$root/build-s390x"
source "$root/scripts/cross-toolchain.sh"
unset PKG_CONFIG_PATH   # only the target's .pc files, from the sysroot

"$root/scripts/deps.sh" file python3
if ! dpkg --print-foreign-architectures | grep -qx s390x; then
  dpkg --add-architecture s390x
  apt-get update -qq
fi
enable_binfmt qemu-s390x
cross_toolchain "$work/toolchain" s390x s390x-linux-gnu

# The target's libraries: what the library, the stand-in and the tests link, and
# what those need at run time.
packages=(
  libc6 libgcc-s1 libstdc++6
  libdbus-1-3 libdbus-1-dev libsystemd0 libcap2 libgcrypt20 libgpg-error0 liblz4-1 liblzma5 libzstd1
  libdbus-glib-1-2 libdbus-glib-1-dev
  libglib2.0-0 libglib2.0-dev libffi8 libffi-dev libpcre2-8-0 libpcre2-dev zlib1g zlib1g-dev
  libmount1 libmount-dev libblkid1 libblkid-dev libselinux1 libselinux1-dev libsepol2 libsepol-dev
  libgtest-dev
)
fetch_debs "$work/debs" "${packages[@]/%/:s390x}"
digest="$(debs_digest "$work/debs")"
sysroot="$work/sysroot"
if [ "$(cat "$work/sysroot.stamp" 2>/dev/null)" != "$digest" ]; then
  rm -rf "$sysroot"
  unpack_debs "$sysroot" "$work"/debs/*.deb
  make_links_relative "$sysroot"
  echo "$digest" >"$work/sysroot.stamp"
fi

cross_build_and_test "$work" s390x-linux-gnu.cmake s390x-linux-gnu "$sysroot" "ELF 64-bit MSB.*S/390"
