#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test (CTest): the default preset.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" default
cd "$root"
tree=()
[ -z "${VEXA_BUILD_DIR:-}" ] || tree=(--test-dir "$VEXA_BUILD_DIR")
"$root/scripts/run-ctest.sh" default --preset default "${tree[@]}" -j "$(nproc)"
