#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer programs with clang (preset fuzz, build-fuzz/) and runs each
# for FUZZ_SECONDS (default 60) over its committed corpus, as the CTest tests
# labelled fuzzing, and prints each run's executions per second. A crash fails the
# run and leaves its input in build-fuzz/crashes/<target>/; add that file to
# tests/fuzz/corpus/<target>/ so that it stays a regression test.
# Usage: fuzz.sh [--long]   (--long: the hostile peer alone, for FUZZ_LONG_SECONDS,
# default 3600, by hand)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" clang-14 libclang-rt-14-dev
cd "$root"
seconds="${FUZZ_SECONDS:-60}"
[ "${1:-}" = "--long" ] && seconds="${FUZZ_LONG_SECONDS:-3600}"
scripts/build.sh fuzz -DVEXANETSDK_FUZZ_SECONDS="$seconds"
# Each run starts from the committed corpus alone.
rm -rf build-fuzz/corpus/*/*
if [ "${1:-}" = "--long" ]; then
  ctest --preset fuzz -R '^fuzz_hostile_peer$'
else
  scripts/run-ctest.sh fuzz --preset fuzz
fi
grep -E "^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)|^Done|^[0-9]+/[0-9]+ Test:" \
  build-fuzz/Testing/Temporary/LastTest.log || true
echo "fuzzing: no crash"
