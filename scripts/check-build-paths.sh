#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library and the examples from two copies of the checkout, in
# folders of different names and depths, installs each (the library and the
# component examples), and does the same as 32-bit PowerPC from two copies of
# the sysroot and of the cross compiler under different names (those of
# scripts/build-ppc-deps.sh in build-ppc/, kept and reused), and twice more for
# PowerPC against one real-style SDK (scripts/make-sdk.sh) outside the sysroot,
# copied into two folders of other names (VEXANETSDK_SDK_*). Fails when an
# installed binary holds a folder of the build (stripped or not) or a run path,
# or when the two builds' binaries differ in a single byte, stripped or not, or
# in their build ID, or when a run path of a build tree has an empty entry
# (scripts/check-run-paths.sh). Also: setting only one of VEXANETSDK_SDK_LIBDIR and
# VEXANETSDK_SDK_INCLUDEDIR stops configuring, and a build with both set (a
# real-style SDK of scripts/make-sdk.sh) names them, compiles with that SDK's
# header only and builds no stand-in.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" binutils binutils-powerpc-linux-gnu file
work="$(mktemp -d /tmp/vexa-build-paths.XXXXXX)"
trap '[ -n "${VEXA_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
jobs="$(nproc)"
failed=0

# build_copy <checkout folder> <build folder> <install folder> [<CMake argument>...]:
# the tracked files as they are now, built and installed with the library and
# the component examples.
build_copy() {
  local source="$1" build="$2" stage="$3"; shift 3
  [ -d "$source" ] || {
    mkdir -p "$source"
    (cd "$root" && git ls-files -z | xargs -0 tar -cf - --) | tar -xf - -C "$source"
  }
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DVEXANETSDK_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$build" -j "$jobs" --target vexanetsdkcpp vexa_demo_daemon vexa_demo_client >/dev/null
  DESTDIR="$stage" cmake --install "$build" >/dev/null
  DESTDIR="$stage" cmake --install "$build" --component examples >/dev/null
}

# compare <what> <strip program> <stage one> <stage two>: every ELF file that the
# two installs hold, file by file.
compare() {
  local what="$1" strip="$2" one="$3" two="$4" file count=0
  while IFS= read -r file; do
    count=$((count + 1))
    local name="${file#"$one"/}" other="$two/${file#"$one"/}" copy stripped=()
    [ -f "$other" ] || { echo "FAILED: $what: $name is in one install only"; failed=1; continue; }
    for copy in "$file" "$other"; do
      "$strip" -o "$copy.stripped" "$copy"
      stripped+=("$copy.stripped")
      local found
      found="$(strings -a "$copy" "$copy.stripped" | grep -F -e "$work" || true)"
      [ -z "$found" ] || { echo "FAILED: $what: $name holds build folders:"; echo "$found"; failed=1; }
      if readelf -d "$copy" | grep -qE '\((RUNPATH|RPATH)\)'; then
        echo "FAILED: $what: $name has a run path: $(readelf -d "$copy" | grep -E '\((RUNPATH|RPATH)\)')"; failed=1
      fi
    done
    local id_one id_two
    id_one="$(readelf -n "$file" | sed -n 's/.*Build ID: //p')"
    id_two="$(readelf -n "$other" | sed -n 's/.*Build ID: //p')"
    if [ -z "$id_one" ] || [ "$id_one" != "$id_two" ]; then
      echo "FAILED: $what: $name has the build IDs '$id_one' and '$id_two'"; failed=1
    elif ! cmp -s "$file" "$other"; then
      echo "FAILED: $what: the two $name differ"; failed=1
    elif ! cmp -s "${stripped[@]}"; then
      echo "FAILED: $what: the two stripped $name differ"; failed=1
    else
      echo "ok: $what: $name byte-identical, stripped or not, no run path, no build folder (build ID $id_one)"
    fi
    rm -f "${stripped[@]}"
  done < <(find "$one" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print | sort)
  [ "$count" -ge 3 ] || { echo "FAILED: $what: only $count binaries installed"; failed=1; }
}

# Native: the second checkout is deeper and its build tree lies outside it.
build_copy "$work/one/libvexanetsdkcpp" "$work/one/libvexanetsdkcpp/build" "$work/one/stage"
build_copy "$work/two/x/checkout" "$work/two/out-of-tree" "$work/two/stage"
compare native strip "$work/one/stage" "$work/two/stage"
"$root/scripts/check-run-paths.sh" "$work/one/libvexanetsdkcpp/build" "$work/two/out-of-tree" || failed=1

# The SDK's two settings, with a real-style SDK (scripts/make-sdk.sh): one alone
# stops configuring; both, the build compiles and links against that SDK only
# and builds no stand-in.
sdk="$work/sdk"
"$root/scripts/make-sdk.sh" "$sdk" >/dev/null
for setting in "-DVEXANETSDK_SDK_LIBDIR=$sdk/lib" "-DVEXANETSDK_SDK_INCLUDEDIR=$sdk/include"; do
  status=0
  output="$(cmake -S "$work/one/libvexanetsdkcpp" -B "$work/sdk-half-$RANDOM" -DVEXANETSDK_BUILD_TESTS=OFF \
    -DVEXANETSDK_BUILD_EXAMPLES=OFF "$setting" 2>&1)" || status=$?
  output="$(tr -s '\n ' ' ' <<<"$output")"   # CMake wraps its messages
  if [ "$status" -ne 0 ] && grep -q "and the other setting is empty" <<<"$output"; then
    echo "ok: configuring with only ${setting%%=*} stopped: $(grep -oE "Set VEXANETSDK_SDK_[A-Z]+DIR to .* as well" <<<"$output")"
  else
    echo "$output" | tail -n 5; echo "FAILED: configuring with only ${setting%%=*} did not stop (status $status)"; failed=1
  fi
done
if ! output="$(cmake -S "$work/one/libvexanetsdkcpp" -B "$work/sdk-both" -DVEXANETSDK_BUILD_TESTS=OFF \
    -DVEXANETSDK_BUILD_EXAMPLES=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVEXANETSDK_SDK_LIBDIR="$sdk/lib" \
    -DVEXANETSDK_SDK_INCLUDEDIR="$sdk/include" 2>&1)" || ! cmake --build "$work/sdk-both" -j "$jobs" >/dev/null; then
  echo "$output"; echo "FAILED: the build against $sdk"; failed=1
fi
grep "SDK " <<<"$output" | sed 's/^/  /'
if grep -q "sdkstub/include" "$work/sdk-both/compile_commands.json" || [ -e "$work/sdk-both/sdkstub" ] ||
  ! grep -qx -- "-- SDK header: $sdk/include/vexasdk.h" <<<"$output"; then
  echo "FAILED: the build against $sdk used or built the stand-in, or did not say which SDK it uses"; failed=1
else
  echo "ok: the build against $sdk names it when configuring, compiles with its header only and builds no stand-in"
fi

# PowerPC: each build has a sysroot and a compiler of its own under another name,
# as two folders of an integrator's build system would.
"$root/scripts/build-ppc-deps.sh" "$root/build-ppc" >"$work/ppc-deps.log" 2>&1 ||
  { cat "$work/ppc-deps.log"; echo "FAILED: PowerPC dependencies"; exit 1; }
# ppc_copy <folder> <sysroot name> <compiler folder name>: hard-linked copies.
ppc_copy() {
  local folder="$1"
  mkdir -p "$folder"
  cp -al "$root/build-ppc/toolchain" "$folder/$3"
  mkdir -p "$folder/$2" && cp -al "$root/build-ppc/sysroot/usr" "$folder/$2/"
  ln -s "../$3/usr/powerpc-linux-gnu/lib" "$folder/$2/lib"
}
ppc_copy "$work/ppc-one" sysroot toolchain
ppc_copy "$work/ppc-two/y" other-target-root cross-gcc
for copy in "one/libvexanetsdkcpp ppc-one ppc-one/build sysroot toolchain" \
            "two/x/checkout ppc-two/y ppc-two/build-powerpc other-target-root cross-gcc"; do
  read -r source folder build sysroot compiler <<<"$copy"
  (
    unset PKG_CONFIG_PATH
    build_copy "$work/$source" "$work/$build" "$work/$folder/stage" \
      -DCMAKE_TOOLCHAIN_FILE="$work/$source/cmake/toolchains/powerpc-linux-gnu.cmake" \
      -DVEXANETSDK_CROSS_PREFIX="$work/$folder/$compiler/usr/bin/powerpc-linux-gnu-" \
      -DVEXANETSDK_SYSROOT="$work/$folder/$sysroot" -DVEXANETSDK_SDK_STANDIN=ON
  ) || { echo "FAILED: the PowerPC build in $work/$build"; exit 1; }
done
file -b "$work/ppc-one/stage/usr/lib/libvexanetsdkcpp.so.6.0.0" | grep -q "MSB.*PowerPC" ||
  { echo "FAILED: the PowerPC library is no PowerPC library"; failed=1; }
compare PowerPC powerpc-linux-gnu-strip "$work/ppc-one/stage" "$work/ppc-two/y/stage"

# PowerPC against an SDK outside the sysroot (VEXANETSDK_SDK_*), one real-style SDK
# copied into two folders of other names and depths: neither the SDK's folder nor
# its header's reaches the binaries, and the two builds are the same.
"$root/scripts/make-sdk.sh" "$work/ppc-sdk" "$root/build-ppc/toolchain/usr/bin/powerpc-linux-gnu-" >/dev/null
mkdir -p "$work/ppc-one/sdk" "$work/ppc-two/y/z"
cp -a "$work/ppc-sdk" "$work/ppc-one/sdk/vexa"
cp -a "$work/ppc-sdk" "$work/ppc-two/y/z/maker-sdk-6.2.1"
for copy in "one/libvexanetsdkcpp ppc-one ppc-one/build-sdk sysroot toolchain ppc-one/sdk/vexa" \
            "two/x/checkout ppc-two/y ppc-two/y/build-sdk-powerpc other-target-root cross-gcc ppc-two/y/z/maker-sdk-6.2.1"; do
  read -r source folder build sysroot compiler sdk <<<"$copy"
  (
    unset PKG_CONFIG_PATH
    build_copy "$work/$source" "$work/$build" "$work/$folder/stage-sdk" \
      -DCMAKE_TOOLCHAIN_FILE="$work/$source/cmake/toolchains/powerpc-linux-gnu.cmake" \
      -DVEXANETSDK_CROSS_PREFIX="$work/$folder/$compiler/usr/bin/powerpc-linux-gnu-" \
      -DVEXANETSDK_SYSROOT="$work/$folder/$sysroot" \
      -DVEXANETSDK_SDK_LIBDIR="$work/$sdk/lib" -DVEXANETSDK_SDK_INCLUDEDIR="$work/$sdk/include"
  ) || { echo "FAILED: the PowerPC build against the SDK in $work/$sdk"; exit 1; }
done
readelf --dyn-syms -W "$work/ppc-one/stage-sdk/usr/lib/libvexanetsdkcpp.so.6.0.0" >"$work/ppc-sdk-symbols.txt"
grep -q "QLIBCExec@VEXA_6" "$work/ppc-sdk-symbols.txt" ||
  { echo "FAILED: the PowerPC library was not built against the SDK outside the sysroot"; failed=1; }
compare "PowerPC, SDK outside the sysroot" powerpc-linux-gnu-strip "$work/ppc-one/stage-sdk" "$work/ppc-two/y/stage-sdk"
"$root/scripts/check-run-paths.sh" "$work/ppc-one/build" "$work/ppc-two/build-powerpc" "$work/ppc-one/build-sdk" \
  "$work/ppc-two/y/build-sdk-powerpc" || failed=1
exit "$failed"
