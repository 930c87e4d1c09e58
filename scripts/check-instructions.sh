#!/usr/bin/env bash
# The performance gate: instructions per call, counted by callgrind inside each
# path alone, which do not move with the machine's load as timings do. Fails when
# a client path costs more than 1.05 times its baseline written directly with
# libdbus, or the serialised wrapper with its traces masked more than 1.3 times a
# bare lock, call, unlock. Builds the bench preset (build-bench/).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" libbenchmark-dev valgrind || exit 1
"$root/scripts/build.sh" bench || exit 1
bench="$root/build-bench/bench/vexa_bench"

# shellcheck source=scripts/processes.sh
source "$root/scripts/processes.sh" instructions
start_bus "$root/tests/bus/permissive.conf" || exit 1
start_bench_servers "$root/build-bench" || exit 1

# count <path> <calls>: instructions per call inside One<path>(), the path's one call.
count() {
  local total
  total=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="*One$1(*" \
            "$bench" --count="$1" "$2" 2>&1 >"$work/count-$1.txt" </dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  if [ -z "$total" ] || ! grep -q "$2 of $2 calls succeeded" "$work/count-$1.txt"; then
    echo "instructions: counting $1 failed" >&2; cat "$work/count-$1.txt" >&2; return 1
  fi
  awk -v t="$total" -v n="$2" 'BEGIN { printf "%.0f", t / n }'
}

failed=0
echo "| path (callgrind) | instructions/call | baseline | instructions/call | ratio | limit | met |"
echo "|---|---:|---|---:|---:|---:|---|"
# path, its baseline, the most the path may cost as a multiple of it, calls counted
while read -r path baseline limit calls; do
  if ! mine=$(count "$path" "$calls") || ! theirs=$(count "$baseline" "$calls"); then failed=1; continue; fi
  if awk -v x="$mine" -v y="$theirs" -v l="$limit" 'BEGIN { exit !(x <= l * y) }'; then met=yes; else met=NO; failed=1; fi
  awk -v a="$path" -v b="$baseline" -v x="$mine" -v y="$theirs" -v l="$limit" -v m="$met" \
    'BEGIN { printf "| %s | %d | %s | %d | %.3f | %.2f | %s |\n", a, x, b, y, x / y, l, m }'
done <<'PATHS'
ClientRoundTrip RawRoundTrip 1.05 2000
ClientList100 RawList100 1.05 2000
ServerReady RawListNames 1.05 2000
ServerSignal RawSignal 1.05 2000
SdkWrapper SdkLockCallUnlock 1.30 100000
PATHS

if [ "$failed" -ne 0 ]; then echo "instructions: FAILED: a path costs more than its limit"; exit 1; fi
echo "instructions: every path within its limit"
