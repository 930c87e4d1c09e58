#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library, the SDK stand-in and the tests as 32-bit x86 (preset i386)
# through Debian's multiarch i386 packages, and runs the whole test suite so.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
fi
"$root/scripts/deps.sh" g++-multilib libdbus-1-dev:i386 libdbus-glib-1-dev:i386 libglib2.0-dev:i386 libgtest-dev:i386
cd "$root"
scripts/build.sh i386
file build-i386/libvexanetsdkcpp.so.6
scripts/run-ctest.sh i386 --preset i386 -j "$(nproc)"
