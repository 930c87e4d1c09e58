#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the tests again under AddressSanitizer with UndefinedBehaviorSanitizer and
# LeakSanitizer (preset asan), the tests labelled valgrind under valgrind memcheck
# (preset valgrind), and the tests labelled tsan under ThreadSanitizer (preset tsan).
# Each stops at the first error. The asan and valgrind test presets set
# G_SLICE=always-malloc: GLib's slice allocator keeps its blocks reachable, which
# would hide a leaked GError or GObject from LeakSanitizer and memcheck.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" valgrind
cd "$root"

echo "== AddressSanitizer, UndefinedBehaviorSanitizer, LeakSanitizer"
scripts/build.sh asan
scripts/run-ctest.sh asan --preset asan -j "$(nproc)" -LE oom

# Each operation with its 1st, 2nd, ... allocation failing, LeakSanitizer checking
# after every run; prints the table of allocations failed and outcomes per operation.
echo "== allocation failures one by one, under AddressSanitizer and LeakSanitizer"
sweep_log="$root/build-asan/oom-sweep.log"
if ! scripts/run-ctest.sh asan-oom --preset asan -V -L oom >"$sweep_log" 2>&1; then
  grep -v "^[0-9]*: dbus-daemon" "$sweep_log" | tail -n 200
  echo "allocation failures: FAILED (whole log in $sweep_log)"
  exit 1
fi
sed -n 's/^[0-9]*: \(|.*\)/\1/p' "$sweep_log"
grep "Total Test time" "$sweep_log"

echo "== valgrind memcheck"
scripts/build.sh valgrind
scripts/run-ctest.sh valgrind --preset valgrind -j "$(nproc)"

# One program at a time, as the threads' interleavings are what is under test.
echo "== ThreadSanitizer"
scripts/build.sh tsan
scripts/run-ctest.sh tsan --preset tsan
