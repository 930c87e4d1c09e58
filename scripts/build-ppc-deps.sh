#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the library's dependencies for 32-bit big-endian PowerPC from
# upstream release sources (zlib, PCRE2, expat, libffi, GLib with gvdb, libdbus,
# dbus-glib, GoogleTest) into a sysroot, with Debian's cross compiler unpacked
# into the work folder. Each dependency is rebuilt only when its inputs change:
# its source archive, its recipe below, the compiler, or a dependency built before it.
#
# Usage: build-ppc-deps.sh <work folder>
#   $VEXA_THIRDPARTY: the folder of source archives (default ../shared/thirdparty
#   beside the checkout), for an integrator's own copies.
# Leaves: <work>/toolchain (the compiler), <work>/sysroot (the dependencies under
# usr/, the cross C library under lib/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mkdir -p "$1" && cd "$1" && pwd)"
sources="${VEXA_THIRDPARTY:-$root/../shared/thirdparty}"
[ -d "$sources" ] || { echo "no dependency sources at $sources (set VEXA_THIRDPARTY)"; exit 1; }
sources="$(cd "$sources" && pwd)"
source "$root/scripts/cross-toolchain.sh"

triplet=powerpc-linux-gnu
toolchain="$work/toolchain"
sysroot="$work/sysroot"
trees="$work/deps"
jobs="$(nproc)"

need_packages meson ninja-build autoconf automake libtool gtk-doc-tools pkg-config \
  libdbus-glib-1-dev-bin libglib2.0-dev-bin python3 xz-utils qemu-user-static file
cross_toolchain "$toolchain" powerpc "$triplet"
# The programs built here run under qemu-ppc with the sysroot as their root, so
# it carries the cross C library where the loader looks for it.
mkdir -p "$sysroot/usr"
[ -e "$sysroot/lib" ] || ln -s ../toolchain/usr/$triplet/lib "$sysroot/lib"

cc="$toolchain/usr/bin/$triplet-gcc"
cxx="$toolchain/usr/bin/$triplet-g++"
export PKG_CONFIG_SYSROOT_DIR="$sysroot"
export PKG_CONFIG_LIBDIR="$sysroot/usr/lib/pkgconfig:$sysroot/usr/share/pkgconfig"
unset PKG_CONFIG_PATH
cmake_cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/powerpc-linux-gnu.cmake"
  -DVEXANETSDK_CROSS_PREFIX="$toolchain/usr/bin/$triplet-" -DVEXANETSDK_SYSROOT="$sysroot"
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=ON -G Ninja)
autotools_cross=(--host="$triplet" --build="$(gcc -dumpmachine)" --prefix=/usr --libdir=/usr/lib
  --with-sysroot="$sysroot" --disable-static
  CC="$cc --sysroot=$sysroot" CXX="$cxx --sysroot=$sysroot")

# unpack <archive name>: a fresh source tree in $trees/<name>/src.
unpack() {
  local name="$1"
  rm -rf "${trees:?}/${name:?}"
  mkdir -p "$trees/$name/src"
  tar xJf "$sources/$name.tar.xz" -C "$trees/$name/src" --strip-components=1
}

# installed: drops libtool's .la files, which name build folders.
installed() { find "$sysroot/usr/lib" -name '*.la' -delete; }

build_zlib() {
  unpack zlib-1.2.13
  cmake -S "$trees/zlib-1.2.13/src" -B "$trees/zlib-1.2.13/build" "${cmake_cross[@]}"
  cmake --build "$trees/zlib-1.2.13/build" -j "$jobs"
  DESTDIR="$sysroot" cmake --install "$trees/zlib-1.2.13/build"
}

build_pcre2() {
  unpack pcre2-10.42
  cmake -S "$trees/pcre2-10.42/src" -B "$trees/pcre2-10.42/build" "${cmake_cross[@]}" \
    -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF
  cmake --build "$trees/pcre2-10.42/build" -j "$jobs"
  DESTDIR="$sysroot" cmake --install "$trees/pcre2-10.42/build"
}

build_expat() {
  unpack expat-2.5.0
  cmake -S "$trees/expat-2.5.0/src/expat" -B "$trees/expat-2.5.0/build" "${cmake_cross[@]}" \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_DOCS=OFF
  cmake --build "$trees/expat-2.5.0/build" -j "$jobs"
  DESTDIR="$sysroot" cmake --install "$trees/expat-2.5.0/build"
}

build_libffi() {
  unpack libffi-3.4.4
  # A fresh tree's autogen.sh can fail once (LT_SYS_SYMBOL_USCORE) and pass the second time.
  (cd "$trees/libffi-3.4.4/src" && { ./autogen.sh || ./autogen.sh; } &&
    ./configure "${autotools_cross[@]}" --disable-docs --disable-multi-os-directory &&
    make -j "$jobs" && make install DESTDIR="$sysroot")
  installed
}

build_glib() {
  unpack glib-2.74.6
  mkdir -p "$trees/glib-2.74.6/src/subprojects/gvdb"
  tar xJf "$sources/gvdb-0854af0.tar.xz" -C "$trees/glib-2.74.6/src/subprojects/gvdb" --strip-components=1
  cat >"$trees/glib-2.74.6/cross.ini" <<EOF
[binaries]
c = '$cc'
cpp = '$cxx'
ar = '$triplet-ar'
strip = '$triplet-strip'
pkgconfig = 'pkg-config'
exe_wrapper = ['qemu-ppc-static', '-L', '$sysroot']

[properties]
sys_root = '$sysroot'
pkg_config_libdir = '$PKG_CONFIG_LIBDIR'

[built-in options]
c_args = ['--sysroot=$sysroot']
c_link_args = ['--sysroot=$sysroot']
cpp_args = ['--sysroot=$sysroot']
cpp_link_args = ['--sysroot=$sysroot']

[host_machine]
system = 'linux'
cpu_family = 'ppc'
cpu = 'ppc'
endian = 'big'
EOF
  meson setup "$trees/glib-2.74.6/build" "$trees/glib-2.74.6/src" --cross-file "$trees/glib-2.74.6/cross.ini" \
    --prefix=/usr --libdir=lib --buildtype=debugoptimized --wrap-mode=nodownload \
    -Dselinux=disabled -Dxattr=false -Dlibmount=disabled -Dman=false -Dgtk_doc=false -Dtests=false \
    -Dinstalled_tests=false -Dnls=disabled -Dlibelf=disabled -Ddtrace=false -Dsystemtap=false
  ninja -C "$trees/glib-2.74.6/build" -j "$jobs"
  DESTDIR="$sysroot" meson install -C "$trees/glib-2.74.6/build" --no-rebuild
}

build_dbus() {
  unpack dbus-1.12.20
  # libdbus 1.12's CMake build does not work out the byte order itself: without
  # WORDS_BIGENDIAN it marks its big-endian messages little-endian. Its internal
  # assertions are off, as in distributions' builds (the checks of its callers'
  # arguments stay on): under qemu they more than double the time of every message.
  cmake -S "$trees/dbus-1.12.20/src/cmake" -B "$trees/dbus-1.12.20/build" "${cmake_cross[@]}" \
    -DCMAKE_C_FLAGS=-DWORDS_BIGENDIAN -DDBUS_BUILD_TESTS=OFF -DDBUS_ENABLE_XML_DOCS=OFF \
    -DDBUS_ENABLE_DOXYGEN_DOCS=OFF -DDBUS_BUILD_X11=OFF -DDBUS_RELOCATABLE=OFF \
    -DDBUS_DISABLE_ASSERT=ON -DDBUS_DISABLE_CHECKS=OFF
  cmake --build "$trees/dbus-1.12.20/build" -j "$jobs"
  DESTDIR="$sysroot" cmake --install "$trees/dbus-1.12.20/build"
}

build_dbus_glib() {
  unpack dbus-glib-0.112
  # The code generator runs on the build machine: the host's own dbus-binding-tool.
  (cd "$trees/dbus-glib-0.112/src" && NOCONFIGURE=1 ./autogen.sh &&
    ./configure "${autotools_cross[@]}" --with-dbus-binding-tool=/usr/bin/dbus-binding-tool \
      --disable-tests --disable-gtk-doc --disable-bash-completion &&
    make -j "$jobs" && make install DESTDIR="$sysroot")
  installed
}

build_googletest() {
  unpack googletest-1.12.1
  cmake -S "$trees/googletest-1.12.1/src" -B "$trees/googletest-1.12.1/build" "${cmake_cross[@]}" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  cmake --build "$trees/googletest-1.12.1/build" -j "$jobs"
  DESTDIR="$sysroot" cmake --install "$trees/googletest-1.12.1/build"
}

# Each step's inputs: its archives, its recipe's text, the compiler packages, the
# toolchain files, and the digest of the step before, so that a change rebuilds
# it and what follows.
chain="$(cat "$toolchain/unpacked.stamp"; cat "$root"/cmake/toolchains/{powerpc,cross}-linux-gnu.cmake | sha256sum)"
step() {
  local function="$1"; shift
  local digest
  digest="$( { echo "$chain"; declare -f "$function"; declare -p cmake_cross autotools_cross
               for archive in "$@"; do sha256sum "$sources/$archive.tar.xz" | cut -d' ' -f1; done; } |
             sha256sum | cut -d' ' -f1)"
  chain="$digest"
  mkdir -p "$trees"
  if [ "$(cat "$trees/$function.stamp" 2>/dev/null)" = "$digest" ]; then
    echo "ppc deps: $function is up to date"
    return 0
  fi
  echo "ppc deps: $function"
  rm -f "$trees/$function.stamp"
  local start=$SECONDS
  if ! "$function" >"$trees/$function.log" 2>&1; then
    tail -n 40 "$trees/$function.log"
    echo "ppc deps: $function failed; the whole log is $trees/$function.log"
    return 1
  fi
  echo "$digest" >"$trees/$function.stamp"
  echo "ppc deps: $function built in $((SECONDS - start)) s"
}

step build_zlib zlib-1.2.13
step build_pcre2 pcre2-10.42
step build_expat expat-2.5.0
step build_libffi libffi-3.4.4
step build_glib glib-2.74.6 gvdb-0854af0
step build_dbus dbus-1.12.20
step build_dbus_glib dbus-glib-0.112
step build_googletest googletest-1.12.1
