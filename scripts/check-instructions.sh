#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The performance gate: instructions per call, counted by callgrind inside each
# path alone, which do not move with the machine's load as timings do. Fails when
# a client path costs more than 1.05 times its baseline written directly with
# libdbus (round trips with a string of 1 B to 1 MiB among them), the server's
# dispatch more than 1.01 times the same server written with dbus-glib, or the
# serialised wrapper with its traces masked more than 1.3 times a bare lock, call,
# unlock. A call answered after 1 s catches a wait that polls, whatever the machine's
# speed: without a loop it may cost 1.05 times the raw blocking call; beside StartLoop
# on the main thread, whose run is counted too, 1.10 times the raw call beside the same
# loop (a raw call there counts about 1.2 times its count without the loop, so that
# baseline is the one a loop-side cost can be judged against). The Plain rows judge the
# same client paths against plain libdbus (a connection dbus-glib never sees, no dispatch
# after the call): 1.10 times for a round trip and a send without reply, 1.15 for a late
# answer and for IsServerReady, which builds a client of its own for the bus daemon each
# time. Builds the bench preset (build-bench/).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" libbenchmark-dev valgrind || exit 1
"$root/scripts/build.sh" bench || exit 1
bench="$root/build-bench/bench/vexa_bench"

# shellcheck source=scripts/processes.sh
source "$root/scripts/processes.sh" instructions
start_bus "$root/tests/bus/permissive.conf" || exit 1
start_bench_servers "$root/build-bench" || exit 1

# count <path> <calls>: instructions per call inside One<path>(), the path's one call,
# and inside CountedLoop(), the loop that a path "...BesideLoop" runs beside.
count() {
  local total
  total=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="*One$1(*" \
            --toggle-collect="*CountedLoop(*" \
            "$bench" --count="$1" "$2" 2>&1 >"$work/count-$1.txt" </dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  if [ -z "$total" ] || ! grep -q "$2 of $2 calls succeeded" "$work/count-$1.txt"; then
    echo "instructions: counting $1 failed" >&2; cat "$work/count-$1.txt" >&2; return 1
  fi
  awk -v t="$total" -v n="$2" 'BEGIN { printf "%.0f", t / n }'
}

# dispatch <server program> <calls>: instructions per served call inside the server's
# g_main_loop_run, a server of its own under callgrind that a client calls, then quits.
# (It runs in a command substitution, so it stops its server itself.)
dispatch() {
  local name="org.example.Bench.Counted.$1" log="$work/dispatch-$1" total
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect=g_main_loop_run \
    "$root/build-bench/bench/$1" "$name" >"$log.server" 2>&1 &
  local pid=$!
  if ! wait_for 60 grep -q READY "$log.server" || ! "$bench" --drive="$name" "$2" >"$log.client" 2>&1 ||
     ! wait "$pid"; then
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    echo "instructions: counting the dispatch of $1 failed" >&2; cat "$log.server" "$log.client" >&2; return 1
  fi
  total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log.server")
  [ -n "$total" ] || { echo "instructions: no count from $1" >&2; return 1; }
  awk -v t="$total" -v n="$2" 'BEGIN { printf "%.0f", t / n }'
}
failed=0
echo "| path (callgrind) | instructions/call | baseline | instructions/call | ratio | limit | met |"
echo "|---|---:|---|---:|---:|---:|---|"
# path, its baseline, the most the path may cost as a multiple of it, calls counted;
# a path "server:<program>" counts a server's dispatch, inside the server.
while read -r path baseline limit calls; do
  measure() { if [ "${1#server:}" != "$1" ]; then dispatch "${1#server:}" "$2"; else count "$1" "$2"; fi; }
  if ! mine=$(measure "$path" "$calls") || ! theirs=$(measure "$baseline" "$calls"); then failed=1; continue; fi
  if awk -v x="$mine" -v y="$theirs" -v l="$limit" 'BEGIN { exit !(x <= l * y) }'; then met=yes; else met=NO; failed=1; fi
  awk -v a="$path" -v b="$baseline" -v x="$mine" -v y="$theirs" -v l="$limit" -v m="$met" \
    'BEGIN { printf "| %s | %d | %s | %d | %.3f | %.2f | %s |\n", a, x, b, y, x / y, l, m }'
done <<'PATHS'
ClientRoundTrip RawRoundTrip 1.05 2000
ClientEcho1B RawEcho1B 1.05 2000
ClientEcho1KiB RawEcho1KiB 1.05 1000
ClientEcho64KiB RawEcho64KiB 1.05 100
ClientEcho1MiB RawEcho1MiB 1.05 10
ClientList100 RawList100 1.05 2000
ServerReady RawListNames 1.05 2000
ServerSignal RawSignal 1.05 2000
server:bench_library_server server:bench_glib_server 1.01 2000
SdkWrapper SdkLockCallUnlock 1.30 100000
ClientLate RawLate 1.05 3
ClientLateBesideLoop RawLateBesideLoop 1.10 8
ClientRoundTrip PlainRoundTrip 1.10 2000
ClientLate PlainLate 1.15 3
ClientNoReply PlainNoReply 1.10 2000
ServerReady PlainListNames 1.15 2000
PATHS

if [ "$failed" -ne 0 ]; then echo "instructions: FAILED: a path costs more than its limit"; exit 1; fi
echo "instructions: every path within its limit"
