#!/usr/bin/env bash
# Runs the tests again under AddressSanitizer with UndefinedBehaviorSanitizer and
# LeakSanitizer (preset asan), the tests labelled valgrind under valgrind memcheck
# (preset valgrind), and the tests labelled tsan under ThreadSanitizer (preset tsan).
# Each stops at the first error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" valgrind
cd "$root"

echo "== AddressSanitizer, UndefinedBehaviorSanitizer, LeakSanitizer"
scripts/build.sh asan
ctest --preset asan -j "$(nproc)"

echo "== valgrind memcheck"
scripts/build.sh valgrind
ctest --preset valgrind -j "$(nproc)"

# One program at a time, as the threads' interleavings are what is under test.
echo "== ThreadSanitizer"
scripts/build.sh tsan
ctest --preset tsan
