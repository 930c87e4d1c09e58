#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite and the demo on dbus-broker instead of dbus-daemon: with
# VEXA_TEST_DAEMON=dbus-broker every bus the tests and the demo start is a
# dbus-broker, run by tests/bus/dbus-broker-session behind dbus-daemon's options.
# That wrapper takes a private mount namespace for the broker's journal socket,
# so this needs root, as CI has. Builds into build/ (or $VEXA_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" dbus-broker util-linux
"$root/scripts/build.sh"
export VEXA_TEST_DAEMON=dbus-broker

# The bus the tests get really is dbus-broker: ask one for its own process.
(
  source "$root/scripts/processes.sh" broker-probe
  start_bus "$root/tests/bus/permissive.conf"
  pid="$(dbus-send --session --print-reply=literal --reply-timeout=5000 --dest=org.freedesktop.DBus / \
           org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus | awk '{print $2}')"
  comm="$(cat "/proc/$pid/comm")"
  echo "the tests' bus daemon: pid $pid ($comm)"
  case "$comm" in dbus-broker*) ;; *) echo "the bus is not dbus-broker"; exit 1 ;; esac
)

"$root/scripts/run-ctest.sh" broker --test-dir "${VEXA_BUILD_DIR:-$root/build}" --output-on-failure -j "$(nproc)" --timeout 600
"$root/scripts/demo.sh"
