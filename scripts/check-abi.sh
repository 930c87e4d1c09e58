#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the ABI of the built libvexanetsdkcpp.so.6 with the committed baseline
# abi/libvexanetsdkcpp.so.6.abi (libabigail). Fails on any removed or changed
# symbol, changed type or class layout, changed vtable; an added symbol is
# reported and passes.
#   scripts/check-abi.sh            check build/ (building it first)
#   scripts/check-abi.sh --update   write the baseline anew from build/, on purpose
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" abigail-tools
build="${VEXA_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
library="$build/libvexanetsdkcpp.so.6"
baseline="$root/abi/libvexanetsdkcpp.so.6.abi"
headers=(--headers-dir "$root/include/vexanetsdk" --headers-dir "$root/sdkstub/include")

if [ "${1:-}" = "--update" ]; then
  mkdir -p "$root/abi"
  abidw "${headers[@]}" --drop-private-types --no-corpus-path --out-file "$baseline" "$library"
  echo "abi: baseline written to abi/libvexanetsdkcpp.so.6.abi"
  exit 0
fi

headers2=(--headers-dir2 "$root/include/vexanetsdk" --headers-dir2 "$root/sdkstub/include")
set +e
abidiff --no-added-syms --drop-private-types "${headers2[@]}" "$baseline" "$library" >"$build/abidiff.txt" 2>&1
status=$?
abidiff --drop-private-types "${headers2[@]}" "$baseline" "$library" >"$build/abidiff-full.txt" 2>&1
set -e
if [ "$status" -ne 0 ]; then
  cat "$build/abidiff.txt"
  echo "abi: FAILED: the library's ABI differs from the baseline (abidiff status $status)"
  exit 1
fi
if grep -qi "added" "$build/abidiff-full.txt"; then
  echo "abi: compatible additions:"
  cat "$build/abidiff-full.txt"
fi
echo "abi: compatible with the baseline"
