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
  ctest --output-on-failure -j "$(nproc)" --timeout 900)

echo "== valgrind memcheck"
VEXA_BUILD_DIR="$root/build-valgrind" "$root/scripts/build.sh" -DVEXANETSDK_VALGRIND_TESTS=ON
(cd "$root/build-valgrind" && ctest --output-on-failure -L memcheck -j "$(nproc)" --timeout 900)

echo "== ThreadSanitizer (the tests that run threads)"
VEXA_BUILD_DIR="$root/build-tsan" \
  VEXA_BUILD_TARGETS="sdk_s_test dbus_client_test dbus_server_test concurrency_test end_to_end_test vexa_demo_daemon" \
  "$root/scripts/build.sh" -DVEXANETSDK_SANITIZE=thread
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
for program in sdk_s_test dbus_client_test dbus_server_test concurrency_test end_to_end_test; do
  echo "-- $program"
  "$root/build-tsan/tests/$program" --gtest_brief=1
done
