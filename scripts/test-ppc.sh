#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library, the SDK stand-in and the tests as 32-bit big-endian PowerPC,
# the device's target, with cmake/toolchains/powerpc-linux-gnu.cmake, and runs the
# whole test suite under qemu-ppc (binfmt_misc, so test programs that start
# themselves or each other run too). The bus daemons, gdbus, dbus-monitor and
# the Python peer stay native: a big-endian library on a little-endian bus.
#
# Debian has no powerpc packages: the compiler is Debian's cross GCC unpacked
# into build-ppc/toolchain, and the dependencies are built from the upstream
# sources in ../shared/thirdparty (or $VEXA_THIRDPARTY) into build-ppc/sysroot,
# each rebuilt only when its inputs change (scripts/build-ppc-deps.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$root/build-ppc"
source "$root/scripts/cross-toolchain.sh"
unset PKG_CONFIG_PATH   # only the target's .pc files, from the sysroot

"$root/scripts/deps.sh" file python3
enable_binfmt qemu-ppc
"$root/scripts/build-ppc-deps.sh" "$work"

cross_build_and_test "$work" powerpc-linux-gnu.cmake powerpc-linux-gnu "$work/sysroot" "ELF 32-bit MSB.*PowerPC"
