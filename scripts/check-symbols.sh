#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a built libvexanetsdkcpp.so.6 against the symbols file kept in the tree
# (packaging/libvexanetsdkcpp6.symbols, one (c++) file for every architecture):
# dpkg-gensymbols -c4 fails on a symbol the library exports without a line
# there; a line whose symbol the library no longer exports fails too (dpkg
# leaves a (c++) pattern that matches nothing unreported). With <output>, writes
# the package's symbols file there (DEBIAN/symbols).
# Usage: check-symbols.sh <library> <Debian architecture> [<output>]
#   $VEXA_SYMBOLS: another symbols file to check against (for the check's own test)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
library="$1" arch="$2" output="${3:-}"
symbols="${VEXA_SYMBOLS:-$root/packaging/libvexanetsdkcpp6.symbols}"
version="$(sed -nE 's/^project\(VexaNetSdkCpp VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")"
work="$(mktemp -d /tmp/vexa-symbols.XXXXXX)"
trap 'rm -rf "$work"' EXIT
nm="nm"
[ "$arch" = "$(dpkg --print-architecture)" ] || nm="$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-nm"

mkdir -p "$work/debian/tmp/DEBIAN"
printf 'Source: libvexanetsdkcpp\n\nPackage: libvexanetsdkcpp6\nArchitecture: any\n' >"$work/debian/control"
status=0
(cd "$work" && dpkg-gensymbols -a"$arch" -plibvexanetsdkcpp6 -P"$work/debian/tmp" -v"$version" -c4 -I"$symbols" \
  -e"$library" -O"$work/symbols") >"$work/gensymbols.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/gensymbols.log"; echo "symbols: FAILED: $library ($arch) exports symbols without a line in $symbols"; exit 1
fi
mangled="$("$nm" -D --defined-only "$library" | awk '{print $3}')"
# One (c++) line stands for every mangled form of a name (a constructor's C1 and C2).
exported="$(c++filt <<<"$mangled" | sort -u)"
listed="$(sed -n 's/^ (c++)"\(.*\)@Base" .*/\1/p' "$symbols" | sort -u)"
lost="$(comm -13 <(echo "$exported") <(echo "$listed"))"
if [ -n "$lost" ]; then
  while read -r symbol; do echo "  no longer exported: $symbol"; done <<<"$lost"
  echo "symbols: FAILED: $library ($arch) lacks symbols that $symbols lists"; exit 1
fi
[ -z "$output" ] || cp "$work/symbols" "$output"
echo "symbols: $library ($arch): its $(wc -l <<<"$mangled") symbols ($(wc -l <<<"$exported") names) are the $(wc -l <<<"$listed") lines of $(basename "$symbols")"
