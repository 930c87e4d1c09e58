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

# launch_bus <name> <config> [<command prefix>...]: starts dbus-daemon (or the daemon
# that $VEXA_TEST_DAEMON names, as for the tests) with the config; returns once its
# address is in $work/<name>.address.
launch_bus() {
  local name="$1" config="$2"; shift 2
  local daemon="${VEXA_TEST_DAEMON:-dbus-daemon}"
  [ "$daemon" != dbus-broker ] || daemon="$(dirname "${BASH_SOURCE[0]}")/../tests/bus/dbus-broker-session"
  "$@" "$daemon" --nofork --config-file="$config" --print-address=3 3>"$work/$name.address" 2>"$work/$name.log" &
  pids+=($!)
  wait_for 10 test -s "$work/$name.address" || { echo "the bus did not start"; cat "$work/$name.log"; return 1; }
}

# start_bus <config> [<command prefix>...]: starts a bus and points this shell's session
# bus address at it; the system and starter buses are unset.
start_bus() {
  launch_bus bus "$@" || return 1
  DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus.address")"
  export DBUS_SESSION_BUS_ADDRESS
  unset DBUS_SYSTEM_BUS_ADDRESS DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
}

# start_second_bus <config> [<command prefix>...]: after start_bus, another private bus,
# which this shell's system bus address then names.
start_second_bus() {
  launch_bus second-bus "$@" || return 1
  DBUS_SYSTEM_BUS_ADDRESS="$(head -n 1 "$work/second-bus.address")"
  export DBUS_SYSTEM_BUS_ADDRESS
}

# start_bench_servers <bench build folder> [<command prefix>...]: the three benchmark
# servers on this shell's bus, written with libdbus, with dbus-glib and on the
# library, and when a second bus runs, the one in libdbus there too; returns once all
# are ready.
start_bench_servers() {
  local bin="$1/bench"; shift
  "$@" "$bin/bench_raw_server" org.example.Bench.Raw >"$work/raw.log" 2>&1 &
  pids+=($!)
  "$@" "$bin/bench_library_server" >"$work/library.log" 2>&1 &
  pids+=($!)
  "$@" "$bin/bench_glib_server" org.example.Bench.Glib >"$work/glib.log" 2>&1 &
  pids+=($!)
  local log logs=(raw library glib)
  if [ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ]; then
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "$@" "$bin/bench_raw_server" org.example.Bench.Raw \
      >"$work/second-raw.log" 2>&1 &
    pids+=($!)
    logs+=(second-raw)
  fi
  for log in "${logs[@]}"; do
    wait_for 10 grep -q READY "$work/$log.log" ||
      { echo "the $log benchmark server did not start"; cat "$work/$log.log"; return 1; }
  done
}
