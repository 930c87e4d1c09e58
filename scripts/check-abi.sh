#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the ABI of the built libvexanetsdkcpp.so.6 with the committed
# baselines (libabigail), for each target alone with its name as argument:
#   x86-64   build/ (scripts/build.sh, built first) against abi/libvexanetsdkcpp.so.6.abi
#   powerpc  the 32-bit big-endian PowerPC library, built into build-ppc/abi with
#            cmake/toolchains/powerpc-linux-gnu.cmake and the compiler and sysroot
#            of scripts/build-ppc-deps.sh (kept and reused, as test-ppc.sh does),
#            against abi/libvexanetsdkcpp.so.6.powerpc.abi; its symbols also
#            against packaging/'s symbols file (scripts/check-symbols.sh)
# Fails on any removed or changed symbol, changed type or class layout, changed
# vtable; an added symbol is reported and passes.
#   scripts/check-abi.sh [x86-64] [powerpc]            check (none: both)
#   scripts/check-abi.sh --update [x86-64] [powerpc]   write the baselines anew, on purpose
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(x86-64 powerpc)
"$root/scripts/deps.sh" abigail-tools
headers=(--headers-dir "$root/include/vexanetsdk" --headers-dir "$root/sdkstub/include")
headers2=(--headers-dir2 "$root/include/vexanetsdk" --headers-dir2 "$root/sdkstub/include")

# compare <library> <baseline> <report folder>
compare() {
  local library="$1" baseline="$2" reports="$3" status
  if [ "$update" -eq 1 ]; then
    mkdir -p "$root/abi"
    abidw "${headers[@]}" --drop-private-types --no-corpus-path --out-file "$baseline" "$library"
    echo "abi: baseline written to abi/$(basename "$baseline")"
    return 0
  fi
  set +e
  abidiff --no-added-syms --drop-private-types "${headers2[@]}" "$baseline" "$library" >"$reports/abidiff.txt" 2>&1
  status=$?
  abidiff --drop-private-types "${headers2[@]}" "$baseline" "$library" >"$reports/abidiff-full.txt" 2>&1
  set -e
  if [ "$status" -ne 0 ]; then
    cat "$reports/abidiff.txt"
    echo "abi: FAILED: $library differs from abi/$(basename "$baseline") (abidiff status $status)"
    exit 1
  fi
  if grep -qi "added" "$reports/abidiff-full.txt"; then
    echo "abi: compatible additions:"
    cat "$reports/abidiff-full.txt"
  fi
  echo "abi: $library is compatible with abi/$(basename "$baseline")"
}

for target in "${targets[@]}"; do
  case "$target" in
    x86-64)
      build="${VEXA_BUILD_DIR:-$root/build}"
      "$root/scripts/build.sh"
      compare "$build/libvexanetsdkcpp.so.6" "$root/abi/libvexanetsdkcpp.so.6.abi" "$build" ;;
    powerpc)
      "$root/scripts/deps.sh" dpkg-dev binutils-powerpc-linux-gnu
      mkdir -p "$root/build-ppc"
      "$root/scripts/build-ppc-deps.sh" "$root/build-ppc" >"$root/build-ppc/deps.log" 2>&1 ||
        { cat "$root/build-ppc/deps.log"; echo "abi: FAILED: PowerPC dependencies"; exit 1; }
      build="$root/build-ppc/abi"
      (
        unset PKG_CONFIG_PATH
        cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/powerpc-linux-gnu.cmake" \
          -DVEXANETSDK_CROSS_PREFIX="$root/build-ppc/toolchain/usr/bin/powerpc-linux-gnu-" \
          -DVEXANETSDK_SYSROOT="$root/build-ppc/sysroot" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DVEXANETSDK_SDK_STANDIN=ON -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF >/dev/null
        cmake --build "$build" -j "$(nproc)" --target vexanetsdkcpp >/dev/null
      )
      grep -q "MSB.*PowerPC" <<<"$(file -bL "$build/libvexanetsdkcpp.so.6")" || { echo "abi: FAILED: no PowerPC library"; exit 1; }
      compare "$build/libvexanetsdkcpp.so.6" "$root/abi/libvexanetsdkcpp.so.6.powerpc.abi" "$build"
      [ "$update" -eq 1 ] || "$root/scripts/check-symbols.sh" "$build/libvexanetsdkcpp.so.6" powerpc ;;
    *) echo "check-abi: unknown target $target" >&2; exit 2 ;;
  esac
done
