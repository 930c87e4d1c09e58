# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the demo and the benchmarks: a work folder, the processes started
# (stopped by their PIDs on exit), bounded waits, and a private message bus.

work="$(mktemp -d "/tmp/vexa-${1:-run}.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for <seconds> <command...>: retries the command every 0.1 s until it succeeds.
wait_for() {
  local tries=$(( $1 * 10 )); shift
  until "$@"; do
    tries=$((tries - 1)); [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# start_bus <config> [<command prefix>...]: starts dbus-daemon (or the daemon that
# $VEXA_TEST_DAEMON names, as for the tests) with the config and points this
# shell's session bus address at it; the system and starter buses are unset.
start_bus() {
  local config="$1"; shift
  local daemon="${VEXA_TEST_DAEMON:-dbus-daemon}"
  [ "$daemon" != dbus-broker ] || daemon="$(dirname "${BASH_SOURCE[0]}")/../tests/bus/dbus-broker-session"
  "$@" "$daemon" --nofork --config-file="$config" --print-address=3 3>"$work/bus.address" 2>"$work/bus.log" &
  pids+=($!)
  wait_for 10 test -s "$work/bus.address" || { echo "the bus did not start"; cat "$work/bus.log"; return 1; }
  DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus.address")"
  export DBUS_SESSION_BUS_ADDRESS
  unset DBUS_SYSTEM_BUS_ADDRESS DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
}

# start_bench_servers <bench build folder> [<command prefix>...]: the three benchmark
# servers on this shell's bus, written with libdbus, with dbus-glib and on the
# library; returns once all are ready.
start_bench_servers() {
  local bin="$1/bench"; shift
  "$@" "$bin/bench_raw_server" org.example.Bench.Raw >"$work/raw.log" 2>&1 &
  pids+=($!)
  "$@" "$bin/bench_library_server" >"$work/library.log" 2>&1 &
  pids+=($!)
  "$@" "$bin/bench_glib_server" org.example.Bench.Glib >"$work/glib.log" 2>&1 &
  pids+=($!)
  local log
  for log in raw library glib; do
    wait_for 10 grep -q READY "$work/$log.log" ||
      { echo "the $log benchmark server did not start"; cat "$work/$log.log"; return 1; }
  done
}
