#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library from two copies of the checkout, in folders of different
# names and depths, installs each, and fails when an installed library holds
# the path of its checkout or of its build tree (stripped or not), or when the
# two libraries differ in a single byte, stripped or not.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" binutils
work="$(mktemp -d /tmp/vexa-build-paths.XXXXXX)"
trap '[ -n "${VEXA_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

# build_copy <checkout folder> <build folder> <install folder>: the tracked files
# as they are now, built and installed with the default compiler.
build_copy() {
  local source="$1" build="$2" stage="$3"
  mkdir -p "$source"
  (cd "$root" && git ls-files -z | xargs -0 tar -cf - --) | tar -xf - -C "$source"
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vexanetsdkcpp >/dev/null
  DESTDIR="$stage" cmake --install "$build" >/dev/null
}

# The second checkout is deeper and its build tree lies outside it.
build_copy "$work/one/libvexanetsdkcpp" "$work/one/libvexanetsdkcpp/build" "$work/one/stage"
build_copy "$work/two/x/checkout" "$work/two/out-of-tree" "$work/two/stage"

failed=0
installed=()
stripped_ones=()
for copy in one two; do
  library="$(find "$work/$copy/stage" -name 'libvexanetsdkcpp.so.6.*' -type f)"
  stripped="$work/$copy/libvexanetsdkcpp.stripped"
  strip -o "$stripped" "$library"
  for file in "$library" "$stripped"; do
    found="$(strings -a "$file" | grep -F -e "$work" || true)"
    if [ -n "$found" ]; then
      echo "FAILED: $file holds build paths:"; echo "$found"; failed=1
    else
      echo "ok: $(basename "$file") of copy $copy holds no folder under $work ($(strings -a "$file" | wc -l) strings)"
    fi
  done
  installed+=("$library")
  stripped_ones+=("$stripped")
done
# same <what> <file> <file>: fails unless the two files are byte-identical.
same() {
  if cmp "$2" "$3"; then
    echo "ok: the two $1 libraries are byte-identical (sha256 $(sha256sum <"$2" | cut -c1-16))"
  else
    echo "FAILED: the two $1 libraries differ"; failed=1
  fi
}
same stripped "${stripped_ones[@]}"
same installed "${installed[@]}"
exit "$failed"
