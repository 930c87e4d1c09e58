#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (build-fuzz/) and runs each for
# FUZZ_SECONDS (default 60) from a copy of its committed corpus. A crash fails
# the run and leaves its input in build-fuzz/crashes/<target>/; add that file to
# tests/fuzz/corpus/<target>/ so that it stays a regression test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" clang-14 libclang-rt-14-dev
seconds="${FUZZ_SECONDS:-60}"
build="$root/build-fuzz"

CC=clang-14 CXX=clang++-14 VEXA_BUILD_DIR="$build" \
  VEXA_BUILD_TARGETS="fuzz_error_number fuzz_reply_reader fuzz_message_builder fuzz_log_text" "$root/scripts/build.sh" \
  -DVEXANETSDK_FUZZ=ON -DVEXANETSDK_SANITIZE=address,undefined,fuzzer-no-link \
  -DVEXANETSDK_BUILD_EXAMPLES=OFF

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for target in error_number reply_reader message_builder log_text; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  rm -rf "$corpus"; mkdir -p "$corpus" "$crashes"
  cp "$root/tests/fuzz/corpus/$target/"* "$corpus/"
  echo "== fuzz_$target for ${seconds}s"
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" -print_final_stats=1 "$corpus" 2>"$build/fuzz_$target.log" \
    || { tail -n 60 "$build/fuzz_$target.log"; echo "fuzz_$target: FAILED"; exit 1; }
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)|^Done" "$build/fuzz_$target.log" || true
done
echo "fuzzing: no crash"
