#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds libdbus from an unpacked source tree (Debian's, say: apt-get source dbus) with
# its assertions, checks and verbose mode, out of that tree, into build-libdbus/prefix;
# scripts/stress-ctest.sh runs tests on it with LIBDBUS=build-libdbus/prefix/lib.
# Usage: build-libdbus.sh SOURCE_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source=$(cd "$1" && pwd)
build="$root/build-libdbus"
mkdir -p "$build"
cd "$build"
"$source/configure" --prefix="$build/prefix" --enable-asserts --enable-checks --enable-verbose-mode \
    --disable-tests --disable-doxygen-docs --disable-xml-docs --disable-systemd --without-x \
    CFLAGS="-O1 -g -fno-omit-frame-pointer" >configure.log
make -j4 -C dbus >make.log
make -C dbus install >install.log
echo "libdbus with assertions: $build/prefix/lib"
