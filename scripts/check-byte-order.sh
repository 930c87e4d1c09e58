#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows that the library's own messages on the bus carry the expected byte order,
# so that a cross run cannot pass as a native one: the demo daemon and client of
# <build dir> talk over the host's dbus-daemon while dbus-monitor --pcap records
# the bus; every method call the client makes (DBusClient) and every Hola signal
# the daemon sends (DBusServer) must carry the flag: B (big-endian) or l (little).
# Usage: check-byte-order.sh <build dir> <B|l>
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$1/examples"
expected="$2"
source "$root/scripts/processes.sh" byte-order

start_bus "$root/tests/bus/permissive.conf" || exit 1
dbus-monitor --session --pcap >"$work/capture.pcap" 2>"$work/monitor.log" &
pids+=($!)
# The pcap header is 24 bytes; the monitor's own NameAcquired follows once it monitors.
wait_for 10 bash -c "[ \$(stat -c %s '$work/capture.pcap') -gt 24 ]" || { echo "dbus-monitor did not start"; exit 1; }

"$bin/vexa_demo_daemon" >"$work/daemon.log" 2>&1 &
daemon=$!
pids+=("$daemon")
wait_for 20 "$bin/vexa_demo_client" talk >"$work/client.log" 2>&1 || { cat "$work/client.log" "$work/daemon.log"; exit 1; }
"$bin/vexa_demo_client" hola >>"$work/client.log" 2>&1 || { cat "$work/client.log"; exit 1; }
"$bin/vexa_demo_client" quit >>"$work/client.log" 2>&1 || { cat "$work/client.log"; exit 1; }
wait_for 20 bash -c "! kill -0 $daemon 2>/dev/null" || { echo "the demo daemon did not stop"; exit 1; }
sleep 0.5   # the monitor writes out the last messages

echo "the library's binaries: $(file -bL "$1/libvexanetsdkcpp.so.6" | cut -d, -f1-2)"
python3 "$root/scripts/pcap-byte-order.py" "$work/capture.pcap" "$expected" Describe RunHook Hola
