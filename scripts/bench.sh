#!/usr/bin/env bash
# Builds the benchmarks (build-bench/, Release), starts a private bus and the two
# benchmark servers, runs every benchmark and prints the table of figures beside
# their baselines. --quick runs each for a very short time (CI: they still run).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" libbenchmark-dev || exit 1
build="$root/build-bench"
VEXA_BUILD_DIR="$build" "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DVEXANETSDK_BUILD_BENCH=ON \
  -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF || exit 1

# Repetitions in random order, so that a drift of the machine weighs on a figure
# and its baseline alike; the table takes their medians.
options=(--benchmark_min_time=0.2 --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
         --benchmark_report_aggregates_only=true --memory-calls=100000)
[ "${1:-}" = "--quick" ] && options=(--benchmark_min_time=0.01 --memory-calls=2000)

# The bus daemon, the servers and the benchmark share the same four CPUs, so that
# moves between cores weigh on every figure alike.
pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then pin=(taskset -c 0-3); fi

source "$root/scripts/processes.sh" bench
start_bus "$root/bench/bench-bus.conf" "${pin[@]}" || exit 1

"${pin[@]}" "$build/bench/bench_raw_server" org.example.Bench.Raw >"$work/raw.log" 2>&1 &
pids+=($!)
"${pin[@]}" "$build/bench/bench_library_server" >"$work/library.log" 2>&1 &
pids+=($!)
for log in raw library; do
  wait_for 10 grep -q READY "$work/$log.log" || { echo "bench: the $log server did not start"; cat "$work/$log.log"; exit 1; }
done

BENCH_RAW_SERVER="$build/bench/bench_raw_server" "${pin[@]}" "$build/bench/vexa_bench" "${options[@]}" \
  --memory-out="$work/memory.json" --benchmark_out="$work/bench.json" --benchmark_out_format=json \
  >"$work/console.txt" 2>&1 || { cat "$work/console.txt"; echo "bench: FAILED"; exit 1; }
if grep -q "error_occurred\": true" "$work/bench.json"; then
  cat "$work/console.txt"; echo "bench: a benchmark reported an error"; exit 1
fi
python3 "$root/bench/table.py" "$work/bench.json" "$work/memory.json" || exit 1

# Instructions per call on the client's side, counted by callgrind inside each path
# alone: a figure that does not move with the machine's load.
if [ "${1:-}" != "--quick" ] && command -v valgrind >/dev/null; then
  calls=2000
  count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="*One$1(*" \
      "$build/bench/vexa_bench" --count="$1" "$calls" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
  }
  echo
  echo "| path (client side, callgrind) | instructions/call | baseline | instructions/call | ratio |"
  echo "|---|---:|---|---:|---:|"
  for pair in "ClientRoundTrip RawRoundTrip" "ClientList100 RawList100" "ServerReady RawListNames" \
              "ServerSignal RawSignal"; do
    set -- $pair
    mine=$(count "$1"); theirs=$(count "$2")
    awk -v a="$1" -v b="$2" -v x="$mine" -v y="$theirs" -v n="$calls" \
      'BEGIN { printf "| %s | %.0f | %s | %.0f | %.3f |\n", a, x / n, b, y / n, y / x }'
  done
fi
