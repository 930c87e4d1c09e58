#!/usr/bin/env bash
# Runs the tests again under AddressSanitizer with UndefinedBehaviorSanitizer and
# LeakSanitizer (build-asan/), and the test programs under valgrind memcheck
# (build-valgrind/), and the threaded tests under ThreadSanitizer (build-tsan/).
# Each stops at the first error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" valgrind

echo "== AddressSanitizer, UndefinedBehaviorSanitizer, LeakSanitizer"
VEXA_BUILD_DIR="$root/build-asan" "$root/scripts/build.sh" -DVEXANETSDK_SANITIZE=address,undefined
(cd "$root/build-asan" &&
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$(nproc)" --timeout 900 -LE oom)

# Each operation with its 1st, 2nd, ... allocation failing, LeakSanitizer checking
# after every run; prints the table of allocations failed and outcomes per operation.
echo "== allocation failures one by one, under AddressSanitizer and LeakSanitizer"
sweep_log="$root/build-asan/oom-sweep.log"
if ! (cd "$root/build-asan" &&
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest -V -L oom --timeout 900 >"$sweep_log" 2>&1); then
  grep -v "^[0-9]*: dbus-daemon" "$sweep_log" | tail -n 200
  echo "allocation failures: FAILED (whole log in $sweep_log)"
  exit 1
fi
sed -n 's/^[0-9]*: \(|.*\)/\1/p' "$sweep_log"
grep "Total Test time" "$sweep_log"

echo "== valgrind memcheck"
VEXA_BUILD_DIR="$root/build-valgrind" "$root/scripts/build.sh" -DVEXANETSDK_VALGRIND_TESTS=ON
(cd "$root/build-valgrind" && ctest --output-on-failure -L memcheck -j "$(nproc)" --timeout 900)

echo "== ThreadSanitizer (the tests that run threads)"
VEXA_BUILD_DIR="$root/build-tsan" \
  VEXA_BUILD_TARGETS="sdk_s_test dbus_client_test dbus_server_test end_to_end_test vexa_demo_daemon" \
  "$root/scripts/build.sh" -DVEXANETSDK_SANITIZE=thread
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
for program in sdk_s_test dbus_client_test dbus_server_test end_to_end_test; do
  echo "-- $program"
  "$root/build-tsan/tests/$program" --gtest_brief=1
done
