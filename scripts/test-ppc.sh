#!/usr/bin/env bash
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

VEXA_BUILD_DIR="$work/build" "$root/scripts/build.sh" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/powerpc-linux-gnu.cmake" \
  -DVEXANETSDK_CROSS_PREFIX="$work/toolchain/usr/bin/powerpc-linux-gnu-" \
  -DVEXANETSDK_TEST_TIMEOUT=900 \
  -DVEXANETSDK_SYSROOT="$work/sysroot"
library="$work/build/libvexanetsdkcpp.so.6"
file -L "$library"
file -bL "$library" | grep -q "ELF 32-bit MSB.*PowerPC" || { echo "not a 32-bit big-endian PowerPC library"; exit 1; }

# The target's programs find their loader and libraries in the sysroot; children inherit it.
export QEMU_LD_PREFIX="$work/sysroot"
"$root/scripts/check-byte-order.sh" "$work/build" B >"$work/byte-order.log" 2>&1 ||
  { cat "$work/byte-order.log"; exit 1; }
grep -E "member=(Describe|RunHook|Hola)$|^the library|^byte order" "$work/byte-order.log"
cd "$work/build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
