#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Which SDK a build takes, and what its tests do, with real-style SDKs that
# scripts/make-sdk.sh makes (versioned VEXA_6 symbols, a header of its own),
# each part alone with its name as argument:
#   native  a native build takes the stand-in by default and says so in one
#           line; against a real-style SDK with the tests on, it builds and
#           runs the D-Bus tests (at least .ci/test-counts' real-sdk) and
#           leaves out, in one configure line, those that need the stand-in;
#           BUILD_TESTING=OFF turns the tests off, and the stand-in's second
#           set (sdkstub-alt) with them; benchmarks against that SDK
#           stop configuring, saying why
#   cross   PowerPC builds with the project's toolchain file and no SDK setting:
#           a sysroot with the whole SDK gives a library compiled with its
#           header only and linked to its versioned symbols; a sysroot with
#           none, with part of it, or with the stand-in installed there by the
#           component sdk-stand-in stops configuring, saying what is missing or
#           how to choose; VEXANETSDK_SDK_STANDIN=ON takes the stand-in;
#           BUILD_TESTING=ON turns the tests on
#   yocto   the README's Yocto configuration: Ninja and a toolchain file as
#           OpenEmbedded's cmake class writes them (the compilers, CMAKE_SYSROOT,
#           CMAKE_FIND_ROOT_PATH with a native root for the build's own
#           programs, every CMAKE_FIND_ROOT_PATH_MODE_* ONLY), pkg-config set
#           as its pkgconfig class sets it, a sysroot with the SDK and without
#           GoogleTest; configured with the two VEXANETSDK_SDK_* settings and
#           with none, built and installed: tests off, the sysroot's SDK, a
#           PowerPC library needing the SDK's sonames, no run path
# The PowerPC compiler and sysroot come from scripts/build-ppc-deps.sh in
# build-ppc/ (kept and reused).
# Usage: check-sdk.sh [native] [cross] [yocto]   (none: all)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
parts=("$@")
[ "${#parts[@]}" -gt 0 ] || parts=(native cross yocto)
"$root/scripts/deps.sh" file binutils binutils-powerpc-linux-gnu ninja-build
work="$(mktemp -d /tmp/vexa-sdk.XXXXXX)"
trap '[ -n "${VEXA_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
jobs="$(nproc)"
failed=0
fail() { echo "FAILED: $*"; failed=1; }
ok() { echo "ok: $*"; }

# configure <tree> <expected status: 0 or 1> <CMake argument>...: prints CMake's
# output with its lines unwrapped; fails when the status is not the one expected.
configure() {
  local tree="$1" expected="$2" status=0 output; shift 2
  output="$(cmake -S "$root" -B "$tree" "$@" 2>&1)" || status=1
  tr -s '\n ' ' ' <<<"$output" | sed 's/-- /\n-- /g; s/CMake Error/\nCMake Error/g'
  echo
  [ "$status" -eq "$expected" ]
}

check_native() {
  local output
  output="$(configure "$work/native-default" 0 -DVEXANETSDK_BUILD_EXAMPLES=OFF)" || { echo "$output"; fail "native: configuring"; }
  if [ "$(grep -c -- "-- SDK: the stand-in, a native build's default" <<<"$output")" -eq 1 ]; then
    ok "native: $(grep -- "-- SDK: " <<<"$output")"
  else
    echo "$output"; fail "native: no one line saying the stand-in is a native build's default"
  fi
  if output="$(configure "$work/native-no-tests" 0 -DBUILD_TESTING=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF)" &&
    grep -q -- "-- Tests: off (BUILD_TESTING=OFF)" <<<"$output"; then
    ok "native: BUILD_TESTING=OFF: tests off"
  else
    echo "$output"; fail "native: BUILD_TESTING=OFF did not turn the tests off"
  fi
  # With the tests off the second stand-in, which only they use, is no target.
  local targets; targets="$(cmake --build "$work/native-no-tests" --target help)"
  if grep -q "alt_vexacore" <<<"$targets" || ! grep -q "vexacore" <<<"$targets"; then
    fail "native: with the tests off the second stand-in (alt_*) is still built, or the stand-in is not"
  else
    ok "native: with the tests off only the stand-in the library uses is built, not its second set"
  fi

  local sdk="$work/sdk-native" tree="$work/native-sdk"
  "$root/scripts/make-sdk.sh" "$sdk" >/dev/null
  output="$(configure "$tree" 0 -DVEXANETSDK_SDK_LIBDIR="$sdk/lib" -DVEXANETSDK_SDK_INCLUDEDIR="$sdk/include" \
    -DVEXANETSDK_BUILD_TESTS=ON -DVEXANETSDK_BUILD_EXAMPLES=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" ||
    { echo "$output"; fail "native: configuring the tests against $sdk"; return; }
  local left; left="$(grep -- "-- Tests against the SDK at $sdk/include: the D-Bus tests; left out: " <<<"$output" || true)"
  if [ -n "$left" ] && grep -q "sdk_s_test" <<<"$left" && [ ! -e "$tree/sdkstub" ]; then
    ok "native: ${left#-- }"
  else
    echo "$output"; fail "native: no configure line naming the tests left out, or the stand-in was built"
  fi
  if ! cmake --build "$tree" -j "$jobs" >"$work/native-sdk.log" 2>&1; then
    tail -n 40 "$work/native-sdk.log"; fail "native: the tests against $sdk did not build"; return
  fi
  grep -q "sdkstub" "$tree/compile_commands.json" && fail "native: a compile line names the stand-in's folder"
  grep -q "QLIBCExec@VEXA_6" <<<"$(readelf --dyn-syms -W "$tree/libvexanetsdkcpp.so.6")" ||
    fail "native: the library does not bind QLIBCExec@VEXA_6"
  "$root/scripts/run-ctest.sh" real-sdk --test-dir "$tree" -j "$jobs" --timeout 300 >"$work/native-ctest.log" 2>&1 ||
    { cat "$work/native-ctest.log"; fail "native: the tests against $sdk"; }
  grep -E "tests passed|run-ctest" "$work/native-ctest.log" | sed 's/^/  /'
  # The tests' programs ran against the real-style SDK, not a stand-in.
  local loaded
  loaded="$(ldd "$tree/tests/dbus_client_test" | awk '$1 == "libvexacore.so.6" { print $3 }')"
  if [ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$sdk/lib/libvexacore.so.6")" ]; then
    ok "native: the tests load the real-style SDK ($loaded)"
  else
    fail "native: dbus_client_test loads libvexacore.so.6 from '$loaded', not from $sdk"
  fi

  if output="$(configure "$work/native-bench" 1 -DVEXANETSDK_SDK_LIBDIR="$sdk/lib" -DVEXANETSDK_SDK_INCLUDEDIR="$sdk/include" \
    -DVEXANETSDK_BUILD_BENCH=ON -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF)" &&
    grep -q "Benchmarks: they script the SDK stand-in" <<<"$output"; then
    ok "native: benchmarks against $sdk stop configuring"
  else
    echo "$output"; fail "native: benchmarks against $sdk did not stop with the reason"
  fi
}

# ppc_tools: the PowerPC compiler and dependencies; sets compiler.
ppc_tools() {
  [ -z "${compiler:-}" ] || return 0
  "$root/scripts/build-ppc-deps.sh" "$root/build-ppc" >"$work/ppc-deps.log" 2>&1 ||
    { cat "$work/ppc-deps.log"; echo "FAILED: PowerPC dependencies"; exit 1; }
  compiler="$root/build-ppc/toolchain/usr/bin/powerpc-linux-gnu-"
  [ -d "$work/sdk-ppc" ] || "$root/scripts/make-sdk.sh" "$work/sdk-ppc" "$compiler" >/dev/null
}

# sysroot <folder> [<SDK part>...]: a copy of the dependencies' sysroot (hard
# links) with the PowerPC real-style SDK's header and libraries named (header,
# vexanetsdk, vexasdk, vexacore) installed into usr/include and usr/lib.
sysroot() {
  local folder="$1" part; shift
  mkdir -p "$folder"
  cp -al "$root/build-ppc/sysroot/usr" "$folder/"
  ln -s "$(readlink -f "$root/build-ppc/sysroot/lib")" "$folder/lib"
  for part in "$@"; do
    case "$part" in
      header) cp "$work/sdk-ppc/include/vexasdk.h" "$folder/usr/include/" ;;
      *) cp -P "$work/sdk-ppc/lib/lib$part".so* "$folder/usr/lib/" ;;
    esac
  done
}

ppc_configure() {
  local tree="$1" expected="$2" root_folder="$3"; shift 3
  (unset PKG_CONFIG_PATH; configure "$tree" "$expected" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/powerpc-linux-gnu.cmake" \
    -DVEXANETSDK_CROSS_PREFIX="$compiler" -DVEXANETSDK_SYSROOT="$root_folder" -DVEXANETSDK_BUILD_EXAMPLES=OFF "$@")
}

check_cross() {
  ppc_tools
  local output
  sysroot "$work/root-whole" header vexanetsdk vexasdk vexacore
  if output="$(ppc_configure "$work/cross-whole" 0 "$work/root-whole" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" &&
    grep -q -- "-- SDK: the maker's SDK found in the sysroot ($work/root-whole)" <<<"$output" &&
    grep -q -- "-- SDK header: $work/root-whole/usr/include/vexasdk.h" <<<"$output" &&
    grep -q -- "-- Tests: off (a cross build's default" <<<"$output" &&
    cmake --build "$work/cross-whole" -j "$jobs" >"$work/cross-whole.log" 2>&1; then
    local library="$work/cross-whole/libvexanetsdkcpp.so.6"
    if grep -q "sdkstub" "$work/cross-whole/compile_commands.json" || [ -e "$work/cross-whole/sdkstub" ]; then
      fail "cross: the build against the sysroot's SDK used or built the stand-in"
    elif ! grep -q "QLIBCExec@VEXA_6" <<<"$(readelf --dyn-syms -W "$library")"; then
      fail "cross: the library does not bind the sysroot SDK's QLIBCExec@VEXA_6"
    elif ! grep -q "MSB.*PowerPC" <<<"$(file -bL "$library")"; then
      fail "cross: the library is no PowerPC library"
    else
      ok "cross: no setting, the whole SDK in the sysroot: $(grep -- "-- SDK: " <<<"$output" | sed 's/^-- //'), bound to QLIBCExec@VEXA_6, tests off"
    fi
  else
    echo "$output"; tail -n 30 "$work/cross-whole.log" 2>/dev/null || true; fail "cross: the build against the sysroot's SDK"
  fi

  sysroot "$work/root-none"
  if output="$(ppc_configure "$work/cross-none" 1 "$work/root-none")" &&
    grep -q "never falls back to the stand-in, but none of vexasdk.h" <<<"$output" &&
    grep -q "DVEXANETSDK_SDK_STANDIN=ON" <<<"$output"; then
    ok "cross: no SDK in the sysroot: $(grep -o "SDK: this build takes.*never falls back to the stand-in" <<<"$output")"
  else
    echo "$output"; fail "cross: a sysroot without the SDK did not stop, saying how to choose"
  fi

  sysroot "$work/root-part" header vexanetsdk vexasdk
  if output="$(ppc_configure "$work/cross-part" 1 "$work/root-part")" &&
    grep -q "holds part of an SDK only: .* missing libvexacore.so\." <<<"$output"; then
    ok "cross: part of the SDK in the sysroot: $(grep -o "holds part of an SDK only: .* missing libvexacore.so" <<<"$output")"
  else
    echo "$output"; fail "cross: a sysroot with part of the SDK did not stop naming what is missing"
  fi

  # The stand-in as its component installs it into a sysroot.
  sysroot "$work/root-standin"
  if ppc_configure "$work/cross-standin-build" 0 "$work/root-standin" -DVEXANETSDK_SDK_STANDIN=ON \
      -DVEXANETSDK_INSTALL_SDK_STANDIN=ON -DCMAKE_INSTALL_PREFIX=/usr >"$work/standin.log" &&
    grep -q -- "-- SDK: the stand-in, chosen by VEXANETSDK_SDK_STANDIN=ON" "$work/standin.log" &&
    cmake --build "$work/cross-standin-build" -j "$jobs" >>"$work/standin.log" 2>&1 &&
    DESTDIR="$work/root-standin" cmake --install "$work/cross-standin-build" --component sdk-stand-in >>"$work/standin.log"; then
    ok "cross: VEXANETSDK_SDK_STANDIN=ON: the stand-in, built and installed into a sysroot"
  else
    cat "$work/standin.log"; fail "cross: building and installing the stand-in with VEXANETSDK_SDK_STANDIN=ON"
  fi
  if output="$(ppc_configure "$work/cross-standin" 1 "$work/root-standin")" &&
    grep -q "usr/include/vexasdk.h in the sysroot .* is the project's stand-in" <<<"$output"; then
    ok "cross: the installed stand-in in the sysroot: $(grep -o "is the project's stand-in, as the component sdk-stand-in installs it" <<<"$output")"
  else
    echo "$output"; fail "cross: the stand-in installed in the sysroot was taken for an SDK"
  fi

  # BUILD_TESTING=ON turns a cross build's tests on (GoogleTest is in the sysroot).
  if output="$(ppc_configure "$work/cross-testing" 0 "$work/root-whole" -DBUILD_TESTING=ON)" &&
    grep -q -- "-- Tests: on (BUILD_TESTING=ON)" <<<"$output"; then
    ok "cross: BUILD_TESTING=ON: tests on"
  else
    echo "$output"; fail "cross: BUILD_TESTING=ON did not turn the tests on"
  fi
}

check_yocto() {
  ppc_tools
  local sysroot="$work/recipe-sysroot" native="$work/recipe-sysroot-native" output
  sysroot "$sysroot" header vexanetsdk vexasdk vexacore
  # A recipe that does not depend on GoogleTest has none in its sysroot, and
  # OpenEmbedded stages no target programs (usr/bin) into a recipe's sysroot.
  rm -rf "${sysroot:?}/usr/bin" "$sysroot/usr/include/gtest" "$sysroot/usr/include/gmock" "$sysroot/usr/lib/cmake/GTest" "$sysroot"/usr/lib/libg{test,mock}* \
    "$sysroot"/usr/lib/pkgconfig/g{test,mock}*
  # The native sysroot: the build machine's programs the build runs.
  mkdir -p "$native/usr/bin"
  for program in pkg-config dbus-binding-tool; do ln -s "$(command -v "$program")" "$native/usr/bin/$program"; done
  cat >"$work/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER ${compiler}gcc)
set(CMAKE_CXX_COMPILER ${compiler}g++)
set(CMAKE_SYSROOT $sysroot)
set(CMAKE_FIND_ROOT_PATH $sysroot $native)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
  local settings
  for settings in both none; do
    local args=() tree="$work/yocto-$settings" stage="$work/yocto-$settings-image"
    [ "$settings" = none ] || args=(-DVEXANETSDK_SDK_LIBDIR="$sysroot/usr/lib" -DVEXANETSDK_SDK_INCLUDEDIR="$sysroot/usr/include")
    if ! output="$(unset PKG_CONFIG_PATH; export PKG_CONFIG_SYSROOT_DIR="$sysroot" PKG_CONFIG_LIBDIR="$sysroot/usr/lib/pkgconfig"
        configure "$tree" 0 -G Ninja -DCMAKE_MAKE_PROGRAM=ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
          -DCMAKE_INSTALL_PREFIX=/usr "${args[@]}")" ||
      ! cmake --build "$tree" -j "$jobs" >"$work/yocto-$settings.log" 2>&1 ||
      ! DESTDIR="$stage" cmake --install "$tree" >>"$work/yocto-$settings.log" 2>&1; then
      echo "$output"; tail -n 30 "$work/yocto-$settings.log" 2>/dev/null || true; fail "yocto ($settings of the SDK settings): configuring, building or installing"
      continue
    fi
    local library="$stage/usr/lib/libvexanetsdkcpp.so.6.0.0" what
    what="$(grep -E -- "-- (SDK|SDK header|SDK libraries|Tests|Examples): " <<<"$output" | sed 's/^-- /  /')"
    if ! grep -q -- "-- Tests: off (a cross build's default" <<<"$output" || grep -q "Could NOT find GTest" <<<"$output"; then
      echo "$output"; fail "yocto ($settings): the tests were not off by default"
    elif ! grep -q -- "-- SDK header: $sysroot/usr/include/vexasdk.h" <<<"$output"; then
      echo "$output"; fail "yocto ($settings): not the sysroot's SDK"
    elif ! grep -q "MSB.*PowerPC" <<<"$(file -b "$library")" || [ ! -x "$tree/examples/vexa_demo_daemon" ]; then
      fail "yocto ($settings): no PowerPC library or example daemon"
    elif grep -qE '\((RUNPATH|RPATH)\)' <<<"$(readelf -d "$library")" ||
      [ "$(readelf -d "$library" | grep -cE 'NEEDED.*\[lib(vexanetsdk|vexasdk|vexacore)\.so\.6\]')" -ne 3 ]; then
      fail "yocto ($settings): the installed library has a run path or lacks an SDK soname"
    else
      ok "yocto ($settings of the two SDK settings): configured, built and installed:"; echo "$what"
    fi
  done
}

for part in "${parts[@]}"; do
  case "$part" in
    native) check_native ;;
    cross) check_cross ;;
    yocto) check_yocto ;;
    *) echo "check-sdk: unknown part $part" >&2; exit 2 ;;
  esac
done
[ "$failed" -eq 0 ] || { echo "sdk: FAILED"; exit 1; }
echo "sdk: every part passed (${parts[*]})"
