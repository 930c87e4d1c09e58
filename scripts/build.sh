#!/usr/bin/env bash
# Configures and builds the project into build/ (or $VEXA_BUILD_DIR); arguments go
# to CMake's configure step. $VEXA_BUILD_TARGETS, when set, names the only targets to build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for target in ${VEXA_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}" >/dev/null
