#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The thread table: blocking round trips to bench_raw_server from 1 to 16 threads,
through the library (vexa_scaling) and in plain libdbus (vexa_scaling_plain), one
process per run, the two in alternate runs; each figure is the median of its runs.
System calls per round trip at one thread: strace -f -c over a run of more calls
minus one of fewer. With --gate-*, also checks the limits and exits 1 when one is
missed. The session bus with the server must be this process's.
Usage: scaling.py <folder of the programs> [--quick] [--threads=1,2,...] [--runs=N]
         [--seconds=S] [--gate-syscalls-over=N] [--gate-switch-ratio=R] [--gate-threads=N]"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile

SIDES = (("library", "vexa_scaling"), ("plain", "vexa_scaling_plain"))


def run(command, seconds):
    """Runs command in a process group of its own (strace and the program it traces),
    bounded: the group is terminated after `seconds` and killed 5 s later. Returns the
    command's standard output; exits on any failure."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        out, err = process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
        sys.exit("scaling: %s did not end within %d s" % (" ".join(command), seconds))
    if process.returncode != 0:
        sys.exit("scaling: %s failed (%d):\n%s%s" % (" ".join(command), process.returncode, out, err))
    return out


def measure(folder, program, threads, seconds):
    line = run([os.path.join(folder, program), "--threads=%d" % threads, "--seconds=%g" % seconds], seconds + 60)
    result = json.loads(line)
    calls = result["calls"]
    return {"calls_per_s": calls / result["wall_s"], "p50_us": result["p50_us"], "p99_us": result["p99_us"],
            "cpu_us": 1e6 * result["cpu_s"] / calls, "switches": result["voluntary_switches"] / calls}


def syscalls(folder, program, calls):
    """System calls of the whole process under strace -f -c for `calls` round trips."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as summary:
        run(["strace", "-f", "-c", "-o", summary.name, os.path.join(folder, program), "--threads=1",
             "--calls=%d" % calls], 120)
        for line in summary:
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    sys.exit("scaling: no total in strace's summary of %s" % program)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("--"):
        sys.exit(__doc__)
    folder, options = args[0], dict(a[2:].split("=", 1) if "=" in a else (a[2:], "") for a in args[1:])
    quick = "quick" in options
    threads = [int(t) for t in options.get("threads", "1,2,4,8,16").split(",")]
    runs = int(options.get("runs", 1 if quick else 5))
    seconds = float(options.get("seconds", 0.05 if quick else 0.5))
    few, more = (100, 300) if quick else (500, 1500)
    gated = int(options.get("gate-threads", 8))
    if "gate-switch-ratio" in options and gated not in threads:
        sys.exit("scaling: --gate-threads=%d is not among --threads" % gated)

    figures = {}  # (side, threads) -> list of runs' figures
    for turn in range(runs):
        for index, count in enumerate(threads):
            order = SIDES if (turn + index) % 2 == 0 else SIDES[::-1]
            for side, program in order:
                figures.setdefault((side, count), []).append(measure(folder, program, count, seconds))
    per_call = {}
    for turn in range(2):
        for side, program in (SIDES if turn == 0 else SIDES[::-1]):
            counted = (syscalls(folder, program, more) - syscalls(folder, program, few)) / (more - few)
            per_call.setdefault(side, []).append(counted)

    def median(side, count, key):
        return statistics.median(f[key] for f in figures[(side, count)])

    print("Blocking round trips to bench_raw_server, answered at once; library: a DBusClient per thread on the "
          "shared connection; plain: dbus_bus_get's connection and dbus_connection_send_with_reply_and_block. "
          "Each figure the median of %d runs of %g s, the two sides in turn; %d CPUs allowed." % (
              runs, seconds, len(os.sched_getaffinity(0))))
    print()
    print("| threads | figure | library | plain libdbus | ratio |")
    print("|---:|---|---:|---:|---:|")
    rows = (("calls/s", "calls_per_s", "%.0f"), ("p50 latency (µs)", "p50_us", "%.1f"),
            ("p99 latency (µs)", "p99_us", "%.1f"), ("CPU time per call (µs)", "cpu_us", "%.1f"),
            ("voluntary switches per call", "switches", "%.3f"))
    for count in threads:
        for text, key, form in rows:
            lib, plain = median("library", count, key), median("plain", count, key)
            print(("| %d | %s | " + form + " | " + form + " | %.3f |") % (count, text, lib, plain, lib / plain))
        if count == 1:
            lib, plain = statistics.median(per_call["library"]), statistics.median(per_call["plain"])
            print("| 1 | system calls per round trip (strace -f -c, %d calls minus %d) | %.2f | %.2f | %.3f |" % (
                more, few, lib, plain, lib / plain))

    gates = []  # (what, library, plain, limit text, met)
    if "gate-syscalls-over" in options:
        over = float(options["gate-syscalls-over"])
        lib, plain = statistics.median(per_call["library"]), statistics.median(per_call["plain"])
        # Runs differ by a few system calls of their own (futex waits of the start), a few
        # thousandths per call: the difference is judged to a tenth.
        gates.append(("system calls per round trip, 1 thread", "%.2f" % lib, "%.2f" % plain,
                      "<= plain + %g" % over, round(lib - plain, 1) <= over))
    if "gate-switch-ratio" in options:
        count, limit = gated, float(options["gate-switch-ratio"])
        lib, plain = median("library", count, "switches"), median("plain", count, "switches")
        gates.append(("voluntary switches per call, %d threads (ratio %.3f)" % (count, lib / plain), "%.3f" % lib,
                      "%.3f" % plain, "ratio <= %g" % limit, lib <= limit * plain))
    if gates:
        print()
        print("| gated | library | plain libdbus | limit | met |")
        print("|---|---:|---:|---|---|")
        for what, lib, plain, limit, met in gates:
            print("| %s | %s | %s | %s | %s |" % (what, lib, plain, limit, "yes" if met else "NO"))
        if not all(g[4] for g in gates):
            print("scaling: FAILED: a limit was missed")
            return 1
        print("scaling: every limit met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
