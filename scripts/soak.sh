#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The soak of bus restarts under load: a private bus killed every 30 s (every fifth
# start a dbus-broker), two servers, four clients and a listener on the library,
# started again after each exit; figures every 10 minutes and at the end
# (tests/soak/supervise.py). Not part of CI. Needs root for dbus-broker's starts.
# Usage: soak.sh MINUTES
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
minutes="${1:-}"
[[ "$minutes" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "usage: soak.sh MINUTES"; exit 2; }

"$root/scripts/deps.sh" || exit 1
broker=(--broker)
if ! command -v dbus-broker-launch >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dbus-broker >/dev/null 2>&1
fi
if ! command -v dbus-broker-launch >/dev/null; then
  echo "soak: dbus-broker could not be installed: every bus start is dbus-daemon"
  broker=()
elif [ "$(id -u)" -ne 0 ]; then
  echo "soak: dbus-broker's starts need root (a mount namespace): every bus start is dbus-daemon"
  broker=()
fi

build="${VEXA_BUILD_DIR:-$root/build}"
cmake --preset default -B "$build" >/dev/null || { echo "soak: configuring failed"; exit 1; }
# At most 4 jobs: the machine is shared.
cmake --build "$build" -j "${SOAK_JOBS:-4}" --target soak_server soak_client soak_listener >/dev/null ||
  { echo "soak: build failed"; exit 1; }

ulimit -c unlimited 2>/dev/null || echo "soak: cores limited to $(ulimit -c) blocks"
# An absolute core pattern names a folder the kernel does not make itself.
pattern="$(cat /proc/sys/kernel/core_pattern)"
case "$pattern" in /*) mkdir -p "$(dirname "$pattern")" ;; esac

work="$(mktemp -d /tmp/vexa-soak.XXXXXX)"
echo "soak: $minutes minutes, logs and cores in $work"
python3 "$root/tests/soak/supervise.py" --minutes "$minutes" --bin "$build/tests/soak" \
  --bus-dir "$root/tests/bus" --work "$work" "${broker[@]}" &
supervisor=$!

# Ctrl-C reaches the supervisor too; it stops its processes by their PIDs and reports.
# Should it not end within 60 s, it is killed, and so is each process it noted in
# $work/pids that still runs with the same start time (so no other took its PID).
# shellcheck disable=SC2317  # run by the trap
finish() {
  kill -TERM "$supervisor" 2>/dev/null
  for _ in $(seq 600); do kill -0 "$supervisor" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$supervisor" 2>/dev/null || return
  echo "soak: the supervisor did not end within 60 s: killing it and its processes"
  kill -KILL "$supervisor"
  while read -r pid ticks; do
    now="$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f20)"
    [ "$now" != "$ticks" ] || kill -KILL "$pid"
  done <"$work/pids"
}
trap finish INT TERM
wait "$supervisor"
code=$?
# wait returns early when a trapped signal comes: then wait for the supervisor's end.
if kill -0 "$supervisor" 2>/dev/null; then wait "$supervisor"; code=$?; fi
exit "$code"
