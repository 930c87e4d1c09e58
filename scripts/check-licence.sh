#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that LICENSE holds the MIT licence and that every source, header, script
# and CMake file that git tracks has, in its first five lines (after a #! line or
# an XML prolog), a comment line that holds only the MIT licence's SPDX identifier.
#
# Counted: C and C++ sources and headers, Python, shell scripts (*.sh and any
# file starting with a shell's #!), CMake files (CMakeLists.txt, *.cmake,
# *.cmake.in), the introspection XML that dbus-binding-tool compiles, and the
# linker's version script. Not counted, as data or tool settings rather than
# sources: the fuzz corpus seeds, the ABI baseline, images, JSON presets, the
# bus configurations and service files of the tests, the suppression list,
# the .pc template, the Doxygen, clang-format, clang-tidy and git settings,
# Markdown, and LICENSE itself.
# Usage: check-licence.sh [--list]   (--list: print the counted files and stop)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

counted_files() {
  git ls-files | while read -r file; do
    [ -f "$file" ] || continue
    case "$file" in
      *.cpp | *.cc | *.c | *.h | *.hpp | *.py | *.sh | *.cmake | *.cmake.in | */CMakeLists.txt | CMakeLists.txt | \
        *.xml | src/exports.map) echo "$file" ;;
      *) head -n 1 "$file" 2>/dev/null | grep -qE '^#!.*\b(ba)?sh\b' && echo "$file" ;;
    esac
  done
}

if [ "${1:-}" = "--list" ]; then counted_files; exit 0; fi

# The line alone in the comment syntax of the file's language.
spdx='^(#|//|/\*|<!--) ?SPDX-License-Identifier: MIT( \*/| -->)?$'
failed=0
grep -q '^MIT License$' LICENSE 2>/dev/null || { echo "FAILED: LICENSE does not hold the MIT licence"; failed=1; }
count=0
while read -r file; do
  count=$((count + 1))
  head -n 5 "$file" | grep -qE "$spdx" || { echo "FAILED: no SPDX-License-Identifier: MIT at the top of $file"; failed=1; }
done < <(counted_files)
[ "$failed" -eq 0 ] || exit 1
echo "licence: LICENSE is MIT, and all $count sources, headers, scripts and CMake files carry its SPDX line"
