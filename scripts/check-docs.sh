#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the reference documentation (the pages of docs/ and the public headers)
# through the docs target (docs/Doxyfile: every function, parameter, result and
# member documented; any warning is an error) and prints Doxygen's warning count.
# Installs it with the component docs and checks that the installed HTML opens
# on the daemon authors' main page and that every link inside it works
# (scripts/check-html-links.py). Then checks that the log lines the Markdown
# pages show for the library's
# sources carry the file and line the build writes (scripts/check-log-lines.py,
# on the same tree's compile commands), and that the table of
# docs/differences.md names only tests that exist (scripts/check-differences.py).
# Last, that a tree configured without Doxygen fails the component docs, saying why.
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
DESTDIR="$work/stage" cmake --install "$work" --prefix /usr --component docs >/dev/null
html="$work/stage/usr/share/doc/libvexanetsdkcpp/html"
title="$(sed -n 's|.*<div class="title">\([^<]*[^< ]\) *</div>.*|\1|p' "$html/index.html" 2>/dev/null | head -n 1)"
echo "docs: installed $html/index.html, titled \"$title\""
if [ "$title" != "$(sed -n '1s/^# //p' "$root/docs/mainpage.md")" ]; then
  echo "docs: FAILED: the installed first page is not docs/mainpage.md"
  exit 1
fi
"$root/scripts/check-html-links.py" "$html"
"$root/scripts/check-log-lines.py" "$work/compile_commands.json" "$root/README.md" "$root"/docs/*.md
"$root/scripts/check-differences.py" "$root"
# Without Doxygen the component docs fails with the reason instead of installing nothing.
cmake -S "$root" -B "$work/no-doxygen" -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Doxygen=ON >/dev/null
status=0
output="$(DESTDIR="$work/no-doxygen-stage" cmake --install "$work/no-doxygen" --component docs 2>&1)" || status=$?
if [ "$status" -eq 0 ] || ! grep -q "component docs: Doxygen was not found" <<<"$(tr -s '\n ' ' ' <<<"$output")"; then
  echo "$output"; echo "docs: FAILED: without Doxygen the component docs did not fail with the reason (status $status)"; exit 1
fi
echo "docs: without Doxygen the component docs fails (status $status): $(grep -o "component docs: Doxygen was not found" <<<"$(tr -s '\n ' ' ' <<<"$output")")"
