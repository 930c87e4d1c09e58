#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo: a private message bus, the example daemon, a listener for its "Hola"
# signal and a client that talks to it. Prints the conversation and every
# program's syslog lines; exits 0 only when every step gave the expected answer.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" || exit 1
VEXA_BUILD_TARGETS="vexa_demo_daemon vexa_demo_client vexa_demo_listener" "$root/scripts/build.sh" ||
  { echo "demo: build failed"; exit 1; }
bin="${VEXA_BUILD_DIR:-$root/build}/examples"

# shellcheck source=scripts/processes.sh
source "$root/scripts/processes.sh" demo

failed=0
step() { printf '\n== %s\n' "$1"; }
fail() { echo "demo: FAILED: $1"; failed=1; }

step "private message bus"
start_bus "$root/tests/bus/permissive.conf" || { fail "the bus did not start"; exit 1; }
echo "bus at $DBUS_SESSION_BUS_ADDRESS (pid ${pids[0]})"

step "daemon"
"$bin/vexa_demo_daemon" >"$work/daemon.log" 2>&1 &
daemon=$!
pids+=("$daemon")
echo "started (pid $daemon)"

step "listener"
"$bin/vexa_demo_listener" >"$work/listener.log" 2>&1 &
pids+=($!)
echo "started (pid $!)"

step "client: talk"
if "$bin/vexa_demo_client" talk >"$work/client.log" 2>&1; then
  cat "$work/client.log"
  # The answers the demo expects, one line each, shared with the end-to-end test.
  while IFS= read -r answer; do
    grep -qxF -- "$answer" "$work/client.log" || fail "missing answer: $answer"
  done <"$root/examples/demo_answers.txt"
else
  cat "$work/client.log"; fail "the client's calls failed"
fi

step "client: hola (until the listener has subscribed)"
holas() { grep -c 'Hola!' "$work/listener.log" 2>/dev/null || true; }
say_hola_and_see() { "$bin/vexa_demo_client" hola >/dev/null 2>&1; sleep 0.2; [ "$(holas)" -ge 1 ]; }
wait_for 10 say_hola_and_see || fail "the listener saw no Hola"
echo "the listener logged $(holas) Hola line(s)"

step "client: quit"
"$bin/vexa_demo_client" quit || fail "quit was not sent"
if wait_for 10 bash -c "! kill -0 $daemon 2>/dev/null"; then
  wait "$daemon"; code=$?
  [ "$code" -eq 0 ] || fail "the daemon exited with $code"
  echo "the daemon exited with $code"
else
  fail "the daemon did not stop"
fi

for name in daemon listener; do
  step "$name output and syslog lines"
  cat "$work/$name.log"
done

if [ "$failed" -ne 0 ]; then
  echo; echo "demo: FAILED"; exit 1
fi
echo; echo "demo: every step gave the expected answer"
