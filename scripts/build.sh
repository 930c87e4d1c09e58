#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds one tree of CMakePresets.json, quietly.
# Usage: build.sh [<preset>] [<CMake configure argument>...]   (preset: default)
# $VEXA_BUILD_DIR, when set, is the tree's folder instead of the preset's;
# $VEXA_BUILD_TARGETS, when set, names the only targets to build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
preset=default
if [ "$#" -gt 0 ] && [ "${1#-}" = "$1" ]; then preset="$1"; shift; fi
configure=(cmake --preset "$preset")
build=(cmake --build --preset "$preset")
if [ -n "${VEXA_BUILD_DIR:-}" ]; then
  configure+=(-B "$VEXA_BUILD_DIR")
  build=(cmake --build "$VEXA_BUILD_DIR")
fi
"${configure[@]}" "$@" >/dev/null
targets=()
for target in ${VEXA_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
"${build[@]}" -j "$(nproc)" "${targets[@]}" >/dev/null
