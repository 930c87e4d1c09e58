#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the reference documentation of the public headers through the docs
# target (docs/Doxyfile: every function, parameter, result and member
# documented; any warning is an error) and prints Doxygen's warning count.
# Then checks that the log lines the Markdown pages show for the library's
# sources carry the file and line the build writes (scripts/check-log-lines.py,
# on the same tree's compile commands), and that the table of
# docs/differences.md names only tests that exist (scripts/check-differences.py).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" doxygen
work="$(mktemp -d /tmp/vexa-docs.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cmake -S "$root" -B "$work" -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
status=0
cmake --build "$work" --target docs >"$work/docs.log" 2>&1 || status=$?
warnings="$(grep -c -E '(warning|error): ' "$work/docs.log" || true)"
grep -E '(warning|error): ' "$work/docs.log" || true
echo "docs: $(doxygen --version), $warnings warnings, $(find "$work/docs/html" -name '*.html' 2>/dev/null | wc -l) HTML pages"
if [ "$status" -ne 0 ] || [ "$warnings" -ne 0 ]; then echo "docs: FAILED"; exit 1; fi
"$root/scripts/check-log-lines.py" "$work/compile_commands.json" "$root/README.md" "$root"/docs/*.md
"$root/scripts/check-differences.py" "$root"
