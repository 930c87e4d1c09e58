#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one CTest entry again and again on two busy cores: for races that show rarely.
# Usage: stress-ctest.sh BUILD_DIR TEST RUNS
#   CPUS: the cores to pin the test and the load to (default 2,3)
#   HOGS: busy loops pinned to them (default 2; 0 for no load)
#   LIBDBUS: a folder holding another libdbus-1.so.3 (say, one built with its
#     assertions), which the test programs use and the bus daemon does not
# Prints each run's result and length, and how many failed; logs of failed runs stay.
set -u
build=$1 test=$2 runs=$3
cpus=${CPUS:-2,3}
hogs=${HOGS:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${LIBDBUS:-}" ]; then
    export LD_LIBRARY_PATH="$LIBDBUS" VEXA_TEST_DAEMON="$root/tests/bus/dbus-daemon-own-libdbus"
fi
ulimit -c unlimited
hogPids=""
i=0
while [ "$i" -lt "$hogs" ]; do
    taskset -c "$cpus" sh -c 'while :; do :; done' &
    hogPids="$hogPids $!"
    i=$((i + 1))
done
failed=0
run=0
while [ "$run" -lt "$runs" ]; do
    run=$((run + 1))
    log=$(mktemp "/tmp/stress-$test-XXXXXX.log")
    start=$(date +%s)
    if taskset -c "$cpus" ctest --test-dir "$build" -R "^$test\$" --output-on-failure >"$log" 2>&1; then
        result=passed
        rm -f "$log"
    else
        result="FAILED ($log)"
        failed=$((failed + 1))
    fi
    echo "run $run: $result in $(($(date +%s) - start)) s"
done
for pid in $hogPids; do kill "$pid"; done
echo "failed $failed of $runs"
