#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the library (with the SDK stand-in) into staging prefixes and builds
# against it as consumers do:
#   - the two projects of examples/consumer/ through pkg-config and find_package,
#     built and run;
#   - find_package as an optional dependency with no dbus-1.pc reachable:
#     configuring succeeds with the package not found and the reason, while a
#     REQUIRED find_package stops with that reason;
#   - a consumer that found GLib with GIO itself (examples/consumer/own-glib/):
#     find_package leaves its GLIB_LIBRARIES and PkgConfig::GLIB as they were,
#     and it builds and runs;
#   - an absolute CMAKE_INSTALL_LIBDIR: the .pc's libdir is that folder and the
#     pkg-config consumer builds and runs;
#   - the find_package consumer cross-built for PowerPC with a toolchain file that
#     sets only the compiler and the sysroot: no compile line names a host folder.
#     The SDK's installed header folder, set when building, reaches the .pc and the
#     compile line. The PowerPC compiler and sysroot come from scripts/build-ppc-deps.sh in
#     build-ppc/ (kept and reused, as scripts/test-ppc.sh does).
# Usage: check-consumers.sh [native] [optional] [own-glib] [absolute-libdir] [cross]   (none: all)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
parts=("$@")
[ "${#parts[@]}" -gt 0 ] || parts=(native optional own-glib absolute-libdir cross)
"$root/scripts/deps.sh" file
work="$(mktemp -d /tmp/vexa-consumers.XXXXXX)"
trap 'rm -rf "$work"' EXIT
consumers="$root/examples/consumer"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# install_native <prefix> [<CMake argument>...]: the library and the stand-in,
# built once in $work/build, installed into <prefix>; prints the library's folder.
install_native() {
  local prefix="$1"; shift
  VEXA_BUILD_DIR="$work/build" "$root/scripts/build.sh" -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF \
    -DVEXANETSDK_INSTALL_SDK_STANDIN=ON -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --install "$work/build" >/dev/null
  find "$prefix" -name 'libvexanetsdkcpp.so.6' -printf '%h\n' | head -n 1
}

# build_and_run <kind> <prefix> <library folder>: a consumer of examples/consumer/.
build_and_run() {
  local kind="$1" prefix="$2" libdir="$3" tree="$work/consumer-$1-$RANDOM"
  cmake -S "$consumers/$kind" -B "$tree" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
    cmake --build "$tree" >/dev/null &&
    LD_LIBRARY_PATH="$libdir" "$tree/consumer_$kind"
}

check_native() {
  local prefix="$work/prefix" libdir
  libdir="$(install_native "$prefix" -DCMAKE_INSTALL_LIBDIR=lib)"
  echo "pkg-config --cflags --libs vexanetsdkcpp: $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs vexanetsdkcpp)"
  for kind in pkgconfig cmake; do
    PKG_CONFIG_PATH="$libdir/pkgconfig" build_and_run "$kind" "$prefix" "$libdir" || fail "the $kind consumer"
  done
  echo "native: both consumers built and ran against $prefix"
}

check_optional() {
  local prefix="$work/prefix-optional" output status
  install_native "$prefix" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  output="$(cmake -S "$consumers/optional" -B "$work/optional-found" -DCMAKE_PREFIX_PATH="$prefix" 2>&1)" ||
    { echo "$output"; fail "optional consumer: configuring with dbus-1.pc reachable"; }
  grep -q "VexaNetSdkCpp: found" <<<"$output" || { echo "$output"; fail "optional consumer: not found with dbus-1.pc reachable"; }
  # No .pc file reachable at all: an empty pkg-config folder and no extra path.
  mkdir -p "$work/no-pc"
  status=0
  output="$(PKG_CONFIG_LIBDIR="$work/no-pc" PKG_CONFIG_PATH="" \
    cmake -S "$consumers/optional" -B "$work/optional-missing" -DCMAKE_PREFIX_PATH="$prefix" 2>&1)" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$output"; fail "optional consumer: configuring stopped without dbus-1.pc"
  elif ! grep -q "VexaNetSdkCpp: not found: pkg-config found no dbus-1" <<<"$output"; then
    echo "$output"; fail "optional consumer: no not-found message naming dbus-1"
  else
    grep "VexaNetSdkCpp: not found" <<<"$output"
  fi
  status=0
  output="$(PKG_CONFIG_LIBDIR="$work/no-pc" PKG_CONFIG_PATH="" \
    cmake -S "$consumers/cmake" -B "$work/required-missing" -DCMAKE_PREFIX_PATH="$prefix" 2>&1)" || status=$?
  if [ "$status" -eq 0 ] || ! grep -q "pkg-config found no dbus-1" <<<"$output"; then
    echo "$output"; fail "REQUIRED consumer: configuring did not stop with the reason"
  fi
  [ "$failed" -ne 0 ] || echo "optional: found with dbus-1.pc; without it not found and configured; REQUIRED stops (status $status)"
}

check_own_glib() {
  local prefix="$work/prefix-own-glib" libdir output tree="$work/consumer-own-glib"
  libdir="$(install_native "$prefix" -DCMAKE_INSTALL_LIBDIR=lib)"
  if output="$(cmake -S "$consumers/own-glib" -B "$tree" -DCMAKE_PREFIX_PATH="$prefix" 2>&1)"; then
    grep "GLIB_LIBRARIES after" <<<"$output"
    if ! cmake --build "$tree" >/dev/null || ! LD_LIBRARY_PATH="$libdir" "$tree/consumer_own-glib"; then
      fail "own-glib: the consumer with GIO of its own did not build or run"
    fi
  else
    echo "$output"; fail "own-glib: find_package(VexaNetSdkCpp) changed the consumer's GLib variables"
  fi
  [ "$failed" -ne 0 ] || echo "own-glib: the consumer's GLIB_LIBRARIES and PkgConfig::GLIB kept GIO"
}

check_absolute_libdir() {
  local prefix="$work/prefix-absolute" libdir pc_libdir
  libdir="$(install_native "$prefix" -DCMAKE_INSTALL_LIBDIR="$work/prefix-absolute/lib/multiarch")"
  [ "$libdir" = "$prefix/lib/multiarch" ] || fail "absolute libdir: the library went to '$libdir'"
  pc_libdir="$(PKG_CONFIG_PATH="$prefix/lib/multiarch/pkgconfig" pkg-config --variable=libdir vexanetsdkcpp)"
  grep '^libdir=' "$prefix/lib/multiarch/pkgconfig/vexanetsdkcpp.pc"
  [ "$pc_libdir" = "$prefix/lib/multiarch" ] || fail "absolute libdir: the .pc's libdir is '$pc_libdir'"
  PKG_CONFIG_PATH="$prefix/lib/multiarch/pkgconfig" build_and_run pkgconfig "$prefix" "$libdir" ||
    fail "absolute libdir: the pkg-config consumer"
  [ "$failed" -ne 0 ] || echo "absolute libdir: the .pc names $pc_libdir"
}

check_cross() {
  local ppc="$root/build-ppc" triplet=powerpc-linux-gnu
  "$root/scripts/build-ppc-deps.sh" "$ppc" >"$work/ppc-deps.log" 2>&1 || { cat "$work/ppc-deps.log"; fail "cross: PowerPC dependencies"; return; }
  local compiler="$ppc/toolchain/usr/bin/$triplet-"
  # The consumer's sysroot: the dependencies' with the library installed into it.
  local sysroot="$work/ppc-sysroot"
  mkdir -p "$sysroot"
  cp -a "$ppc/sysroot/usr" "$sysroot/"
  ln -s "$(readlink -f "$ppc/sysroot/lib")" "$sysroot/lib"
  (
    unset PKG_CONFIG_PATH
    cmake -S "$root" -B "$work/ppc-build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/powerpc-linux-gnu.cmake" \
      -DVEXANETSDK_CROSS_PREFIX="$compiler" -DVEXANETSDK_SYSROOT="$ppc/sysroot" -DCMAKE_INSTALL_PREFIX=/usr \
      -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF -DVEXANETSDK_INSTALL_SDK_STANDIN=ON \
      -DVEXANETSDK_SDK_STANDIN=ON -DVEXANETSDK_INSTALLED_SDK_INCLUDEDIR=/usr/include/vexa >/dev/null &&
      cmake --build "$work/ppc-build" -j "$(nproc)" >/dev/null &&
      DESTDIR="$sysroot" cmake --install "$work/ppc-build" >/dev/null
  ) || { fail "cross: building the PowerPC library"; return; }
  # The SDK's header folder, as a maker's SDK may install it, reaches both the .pc and the package.
  mkdir -p "$sysroot/usr/include/vexa"
  local cflags
  cflags="$(PKG_CONFIG_SYSROOT_DIR="$sysroot" PKG_CONFIG_LIBDIR="$sysroot/usr/lib/pkgconfig" pkg-config --cflags vexanetsdkcpp)"
  grep -qF -- "-I$sysroot/usr/include/vexa" <<<"$cflags" || fail "cross: the .pc's Cflags lack the SDK's folder: $cflags"
  cat >"$work/minimal-ppc.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER ${compiler}gcc)
set(CMAKE_CXX_COMPILER ${compiler}g++)
set(CMAKE_SYSROOT $sysroot)
set(CMAKE_FIND_ROOT_PATH $sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
  local tree="$work/consumer-ppc" output
  output="$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_SYSROOT_DIR \
    cmake -S "$consumers/cmake" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$work/minimal-ppc.cmake" \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON 2>&1 && cmake --build "$tree" 2>&1)" ||
    { echo "$output"; fail "cross: the PowerPC consumer did not build"; }
  [ -f "$tree/compile_commands.json" ] || { fail "cross: no compile commands"; return; }
  # Every include folder of the compile lines must lie in the sysroot.
  local folders host
  folders="$(grep -oE -- '-(I|isystem) *[^ "]+' "$tree/compile_commands.json" | sed -E 's/^-(I|isystem) *//' | sort -u)"
  host="$(grep -v -F "$sysroot/" <<<"$folders" || true)"
  echo "cross: include folders of the PowerPC consumer's compile line:"
  while read -r folder; do echo "  $folder"; done <<<"$folders"
  grep -qxF "$sysroot/usr/include/vexa" <<<"$folders" || fail "cross: the SDK's header folder is not on the compile line"
  [ -z "$host" ] || fail "cross: host include folders on the PowerPC compile line: $(tr '\n' ' ' <<<"$host")"
  if ! file -b "$tree/consumer_cmake" 2>/dev/null | grep -q "MSB.*PowerPC"; then
    fail "cross: the consumer is no PowerPC program"
  fi
  [ "$failed" -ne 0 ] || echo "cross: the PowerPC consumer built against $sysroot only"

  # A cross build with neither sysroot nor pkg-config settings: not found, saying what to set.
  printf 'set(CMAKE_SYSTEM_NAME Linux)\nset(CMAKE_SYSTEM_PROCESSOR powerpc)\nset(CMAKE_CXX_COMPILER %sg++)\n' \
    "$compiler" >"$work/no-sysroot.cmake"
  output="$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_SYSROOT_DIR \
    cmake -S "$consumers/optional" -B "$work/optional-no-sysroot" -DCMAKE_TOOLCHAIN_FILE="$work/no-sysroot.cmake" \
      -DCMAKE_PREFIX_PATH="$sysroot/usr" 2>&1)" || { echo "$output"; fail "cross without a sysroot: configuring stopped"; }
  grep "VexaNetSdkCpp: not found: cross build without CMAKE_SYSROOT" <<<"$output" ||
    { echo "$output"; fail "cross without a sysroot: no message saying what to set"; }
}

for part in "${parts[@]}"; do
  case "$part" in
    native) check_native ;;
    optional) check_optional ;;
    own-glib) check_own_glib ;;
    absolute-libdir) check_absolute_libdir ;;
    cross) check_cross ;;
    *) echo "check-consumers: unknown part $part" >&2; exit 2 ;;
  esac
done
[ "$failed" -eq 0 ] || { echo "consumers: FAILED"; exit 1; }
echo "consumers: every part passed (${parts[*]})"
