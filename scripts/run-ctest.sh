#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs ctest with the arguments given and fails unless it passed and executed
# at least the number of tests that .ci/test-counts gives for <run>; a filter
# that matches no test is an error too.
# Usage: run-ctest.sh <run> <ctest argument>...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
run="$1"
shift
least="$(awk -v run="$run" '$1 == run { print $2 }' "$root/.ci/test-counts")"
[ -n "$least" ] || { echo "run-ctest: no run named $run in .ci/test-counts"; exit 1; }
log="$(mktemp /tmp/vexa-ctest.XXXXXX)"
trap 'rm -f "$log"' EXIT
status=0
ctest --no-tests=error "$@" 2>&1 | tee "$log" || status=$?
# CTest's summary: "100% tests passed, 0 tests failed out of 21".
ran="$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)"
ran="${ran:-0}"
if [ "$ran" -lt "$least" ]; then
  echo "run-ctest: FAILED: the $run run executed $ran tests, at least $least expected (.ci/test-counts)"
  exit 1
fi
echo "run-ctest: the $run run executed $ran tests (at least $least)"
exit "$status"
