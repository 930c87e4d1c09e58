#!/usr/bin/env bash
# Installs the library (with the SDK stand-in) into a staging prefix, then builds
# and runs the two consumer projects of examples/consumer/ against it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
work="$(mktemp -d /tmp/vexa-consumers.XXXXXX)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

VEXA_BUILD_DIR="$work/build" "$root/scripts/build.sh" -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF \
  -DVEXANETSDK_INSTALL_SDK_STANDIN=ON -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --install "$work/build" >/dev/null
libdir="$(find "$prefix" -name 'libvexanetsdkcpp.so.6' -printf '%h\n' | head -n 1)"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
echo "pkg-config --cflags --libs vexanetsdkcpp: $(pkg-config --cflags --libs vexanetsdkcpp)"
for kind in pkgconfig cmake; do
  cmake -S "$root/examples/consumer/$kind" -B "$work/consumer-$kind" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/consumer-$kind" >/dev/null
  LD_LIBRARY_PATH="$libdir" "$work/consumer-$kind/consumer_$kind"
done
echo "consumers: both built and ran against $prefix"
