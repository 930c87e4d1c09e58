#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The threads gate: blocking round trips to the plain libdbus benchmark server from 1 to
# 16 threads, through the library and in plain libdbus, in alternate runs
# (bench/scaling.py, which prints the whole table), judged on counts, never on timings:
#   - system calls per round trip at one thread (strace), which load does not move: at
#     most plain libdbus's + 1;
#   - voluntary context switches per call at 8 threads, which load lowers on both sides:
#     at most 1.0 times plain libdbus's in the same run (measured 0.48 to 0.85, idle and
#     with every core busy, on 1, 2 and 15 cores).
# Builds the bench preset (build-bench/), starts a private bus and the benchmark
# servers (scripts/processes.sh), and stops them by their PIDs.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" libbenchmark-dev strace || exit 1

# shellcheck source=scripts/processes.sh
source "$root/scripts/processes.sh" scaling
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
(cd "$root" && cmake --preset bench && cmake --build --preset bench -j "$jobs") >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "check-scaling: the build failed"; exit 1; }
start_bus "$root/tests/bus/permissive.conf" || exit 1
start_bench_servers "$root/build-bench" || exit 1

# Each run of scaling.py is bounded on its own; this bounds the whole.
timeout --kill-after=10 600 python3 "$root/bench/scaling.py" "$root/build-bench/bench" \
  --gate-syscalls-over=1 --gate-switch-ratio=1.0 --gate-threads=8 ||
  { echo "check-scaling: FAILED"; exit 1; }
