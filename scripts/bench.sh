#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks (preset bench, build-bench/), starts a private bus and the
# three benchmark servers (plain libdbus, the library's, plain dbus-glib), and a
# second bus with the plain libdbus server for the two-bus rows, runs every
# benchmark and prints the table of figures beside their baselines, draws
# them (build-bench/bench.png), prints the thread table (bench/scaling.py: round trips
# from 1 to 16 threads beside plain libdbus), then counts instructions per call
# (scripts/check-instructions.sh). A full run copies the plot to docs/performance.png.
# --quick runs each for a very short time and counts nothing (CI: they still run; the
# instruction and threads gates are steps of their own).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" libbenchmark-dev python3-matplotlib strace || exit 1
"$root/scripts/build.sh" bench || exit 1
build="$root/build-bench"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

# Repetitions in random order, so that a drift of the machine weighs on a figure
# and its baseline alike; the table takes their medians.
options=(--benchmark_min_time=0.2 --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
         --benchmark_report_aggregates_only=true --memory-calls=100000)
[ "$quick" -eq 1 ] && options=(--benchmark_min_time=0.01 --memory-calls=2000)

# The bus daemon, the servers and the benchmark share the same four CPUs, so that
# moves between cores weigh on every figure alike.
pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then pin=(taskset -c 0-3); fi

# shellcheck source=scripts/processes.sh
source "$root/scripts/processes.sh" bench
start_bus "$root/tests/bus/permissive.conf" "${pin[@]}" || exit 1
# The two-bus rows read a long answer on a second bus while a call waits on the first.
start_second_bus "$root/tests/bus/permissive.conf" "${pin[@]}" || exit 1
start_bench_servers "$build" "${pin[@]}" || exit 1

BENCH_RAW_SERVER="$build/bench/bench_raw_server" "${pin[@]}" "$build/bench/vexa_bench" "${options[@]}" \
  --memory-out="$work/memory.json" --benchmark_out="$work/bench.json" --benchmark_out_format=json \
  >"$work/console.txt" 2>&1 || { cat "$work/console.txt"; echo "bench: FAILED"; exit 1; }
if grep -q "error_occurred\": true" "$work/bench.json"; then
  cat "$work/console.txt"; echo "bench: a benchmark reported an error"; exit 1
fi
# The calls that wait for a slow answer, timed on their own (about a minute; seconds
# with --quick).
waits=()
[ "$quick" -eq 1 ] && waits=(--quick)
"${pin[@]}" "$build/bench/vexa_bench" --waits="$work/waits.json" "${waits[@]}" >"$work/waits.txt" 2>&1 ||
  { cat "$work/waits.txt" "$work/waits.json"; echo "bench: a call that waits got no answer"; exit 1; }
# Debian's python3, which python3-matplotlib serves, whatever else is on PATH.
/usr/bin/python3 "$root/bench/table.py" "$work/bench.json" "$work/memory.json" --plot "$build/bench.png" \
  --waits "$work/waits.json" || exit 1
echo "plot: $build/bench.png"
echo
scaling=()
[ "$quick" -eq 1 ] && scaling=(--quick)
"${pin[@]}" /usr/bin/python3 "$root/bench/scaling.py" "$build/bench" "${scaling[@]}" || exit 1

if [ "$quick" -eq 0 ]; then
  cp "$build/bench.png" "$root/docs/performance.png"
  echo "plot copied to docs/performance.png"
  echo
  "$root/scripts/check-instructions.sh"
fi
