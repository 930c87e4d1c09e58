#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the benchmark table: each figure beside its baseline from the same run,
as a ratio of calls per second, with the target where one is set; with --plot,
also draws the figures beside their baselines into a PNG file.
With --waits, also the table of calls that wait for a slow answer, each beside
raw libdbus's dbus_connection_send_with_reply_and_block in the same run.
Usage: table.py <benchmark json> <memory json> [--plot <png>] [--waits <json>]"""
import json
import sys


def plot(rows, context, path):
    """One pair of bars per path, calls per second on a log scale (the paths span
    four orders of magnitude): the library's figure beside its baseline's."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = [r[0] for r in rows]
    figure, axes = plt.subplots(figsize=(11, 0.55 * len(rows) + 1.6))
    positions = range(len(rows))
    height = 0.38
    axes.barh([p - height / 2 for p in positions], [r[1] for r in rows], height, label="library", color="#1f77b4")
    axes.barh([p + height / 2 for p in positions], [r[3] for r in rows], height, label="baseline", color="#bbbbbb")
    for p, r in zip(positions, rows):
        axes.text(r[1], p - height / 2, " %.0f" % r[1], va="center", fontsize=7)
        axes.text(r[3], p + height / 2, " %.0f" % r[3], va="center", fontsize=7)
    axes.set_yticks(list(positions))
    axes.set_yticklabels(names, fontsize=8)
    axes.invert_yaxis()
    axes.set_xscale("log")
    axes.set_xlim(right=max(max(r[1], r[3]) for r in rows) * 8)
    axes.set_xlabel("calls per second (log scale)")
    axes.set_title("Last run: each path beside its baseline (%d CPUs at %.0f MHz)" % (
        context["num_cpus"], context["mhz_per_cpu"]), fontsize=10)
    axes.legend(loc="lower right", fontsize=8)
    axes.grid(axis="x", which="major", alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def waits_table(path):
    """The rows of calls that wait, with issue targets: the waiting thread's cost, B's
    latency beside A's wait, the loop-and-worker rate and the two-bus read."""
    with open(path) as f:
        report = json.load(f)
    rows = report["rows"]

    def find(**keys):
        return next(r for r in rows if all(r.get(k) == v for k, v in keys.items()))

    table = []  # (what, library, raw, target, met)
    for loop, text in ((False, "no loop"), (True, "beside StartLoop on the main thread")):
        lib, raw = find(row="idle", side="library", loop=loop), find(row="idle", side="raw", loop=loop)
        table.append(("a %g s wait for a late answer, %s: waiting thread's CPU" % (lib["wait_ms"] / 1e3, text),
                      "%.3f ms" % lib["cpu_ms"], "%.3f ms" % raw["cpu_ms"], "<= 1 ms", lib["cpu_ms"] <= 1))
        table.append(("the same: its voluntary context switches", "%d" % lib["switches"], "%d" % raw["switches"],
                      "<= 5", lib["switches"] <= 5))
    for side in ("library", "raw"):
        alone, beside = (find(row="beside_wait", side=side, with_wait=w) for w in (False, True))
        met = beside["p99_ms"] <= alone["p99_ms"] + 1 if side == "library" else None
        table.append(("thread B's round trips, %s, alone (%d): p50 / p99" % (side, alone["calls"]),
                      "%.3f / %.3f ms" % (alone["p50_ms"], alone["p99_ms"]) if side == "library" else "",
                      "%.3f / %.3f ms" % (alone["p50_ms"], alone["p99_ms"]) if side == "raw" else "", "", None))
        table.append(("the same while A waits %.1f s, no loop (%d calls): p50 / p99" % (
                          beside["wait_ms"] / 1e3, beside["calls"]),
                      "%.3f / %.3f ms" % (beside["p50_ms"], beside["p99_ms"]) if side == "library" else "",
                      "%.3f / %.3f ms" % (beside["p50_ms"], beside["p99_ms"]) if side == "raw" else "",
                      "p99 <= alone + 1 ms" if met is not None else "", met))
    lib, raw = find(row="loop_worker", side="library"), find(row="loop_worker", side="raw")
    rate = lib["calls_per_s"] / raw["calls_per_s"]
    table.append(("loop on the main thread, a worker's round trips (%d each): calls/s" % lib["calls"],
                  "%.0f (%.3f of raw)" % (lib["calls_per_s"], rate), "%.0f" % raw["calls_per_s"], ">= 0.95 of raw",
                  rate >= 0.95))
    table.append(("the same: p50", "%.3f ms (%.2fx)" % (lib["p50_ms"], lib["p50_ms"] / raw["p50_ms"]),
                  "%.3f ms" % raw["p50_ms"], "<= 1.1x", lib["p50_ms"] <= 1.1 * raw["p50_ms"]))
    table.append(("the same: p99, slowest, calls over 100 ms", "%.3f ms, %.1f ms, %d" % (
        lib["p99_ms"], lib["max_ms"], lib["over_100_ms"]), "%.3f ms, %.1f ms, %d" % (
        raw["p99_ms"], raw["max_ms"], raw["over_100_ms"]), "", None))
    for strings in (30000, 100000):
        cells = {}
        for side in ("library", "raw"):
            alone, beside = (find(row="two_buses", side=side, with_wait=w, strings=strings) for w in (False, True))
            cells[side] = (alone, beside, beside["median_ms"] / alone["median_ms"])
        alone, beside, ratio = cells["library"]
        table.append(("second bus, a %d kB answer while A waits on the first: time (vs alone)" % (
                          beside["bytes"] // 1000),
                      "%.1f ms (%.2fx of %.1f)" % (beside["median_ms"], ratio, alone["median_ms"]),
                      "%.1f ms (%.2fx of %.1f)" % (cells["raw"][1]["median_ms"], cells["raw"][2],
                                                   cells["raw"][0]["median_ms"]),
                      "<= 1.2x alone", ratio <= 1.2 and beside["within_wait"]))
    print()
    print("Calls that wait for a slow answer%s:" % (" (--quick: short waits)" if report["quick"] else ""))
    print()
    print("| what | library | raw libdbus | target | met |")
    print("|---|---:|---:|---|---|")
    for what, lib, raw, target, met in table:
        print("| %s | %s | %s | %s | %s |" % (what, lib, raw, target, "" if met is None else ("yes" if met else "NO")))
    unmet = [r[0] for r in table if r[4] is False]
    print()
    print("wait targets met: %d of %d%s" % (sum(1 for r in table if r[4]), sum(1 for r in table if r[4] is not None),
                                            "" if not unmet else "; missed: " + "; ".join(unmet)))


def main():
    args = sys.argv[1:]
    plot_path = None
    if "--plot" in args:
        at = args.index("--plot")
        plot_path = args[at + 1]
        del args[at:at + 2]
    waits_path = None
    if "--waits" in args:
        at = args.index("--waits")
        waits_path = args[at + 1]
        del args[at:at + 2]
    with open(args[0]) as f:
        report = json.load(f)
    # With repetitions, each figure is the median of the runs; otherwise the one run.
    runs = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
            runs[b["run_name"]] = b
        elif b.get("run_type", "iteration") == "iteration":
            runs.setdefault(b.get("run_name", b["name"]), b)
    with open(args[1]) as f:
        memory = json.load(f)
    context = report["context"]

    def rate(name):
        run = runs[name]
        return run["items_per_second"]

    rows = []  # (path, figure calls/s, baseline name, baseline calls/s, ratio, target text, met)

    def pair(path, name, baseline, minimum=None, maximum_slowdown=None):
        figure, base = rate(name), rate(baseline)
        ratio = figure / base
        target, met = "", None
        if minimum is not None:
            target, met = ">= %.2f" % minimum, ratio >= minimum
        if maximum_slowdown is not None:
            target, met = "time <= %.1fx" % maximum_slowdown, 1 / ratio <= maximum_slowdown
        rows.append((path, figure, baseline, base, ratio, target, met))

    sdk = runs["PairedSdk/real_time"]
    for path, baseline, key, slowdown in (
            ("wrapper, traces masked, vs bare SDK call", "bare call of the stand-in function", "bare_calls_per_s", None),
            ("wrapper, traces masked, vs lock-call-unlock", "bare lock, call, unlock", "locked_calls_per_s", 1.3)):
        figure, base = sdk["wrapper_calls_per_s"], sdk[key]
        ratio = figure / base
        target, met = ("time <= %.1fx" % slowdown, 1 / ratio <= slowdown) if slowdown else ("", None)
        rows.append((path, figure, baseline, base, ratio, target, met))
    pair("wrapper, traces unmasked (syslog), vs lock-call-unlock", "SdkWrapper/1", "SdkLockCallUnlock")
    for threads in (2, 4, 8):
        pair("wrappers on %d threads (total) vs 1 thread" % threads, "SdkWrapperThreads/real_time/threads:%d" % threads,
             "SdkWrapperThreads/real_time/threads:1")
    def paired(path, name, baseline_text, minimum):
        run = runs[name]
        figure, base = run["library_calls_per_s"], run["baseline_calls_per_s"]
        ratio = figure / base
        rows.append((path, figure, baseline_text, base, ratio, ">= %.2f" % minimum, ratio >= minimum))

    paired("DBusClient round trip (bool, string -> string)", "PairedRoundTrip/real_time",
           "the same exchange in libdbus", 0.95)
    for size, text in ((1, "1 B"), (1024, "1 KiB"), (64 * 1024, "64 KiB"), (1024 * 1024, "1 MiB")):
        paired("DBusClient round trip, a string of %s" % text, "PairedEcho/%d/real_time" % size,
               "the same exchange in libdbus", 0.95)
    paired("DBusClient reply of 100 strings into a list", "PairedList100/real_time", "the same in libdbus", 0.95)
    paired("DBusServer dispatch into a GObject", "PairedDispatch/real_time", "a server in libdbus", 0.95)
    paired("DBusServer dispatch into a GObject, vs dbus-glib", "PairedGlibDispatch/real_time",
           "the same server in dbus-glib", 0.95)
    for names in (10, 100, 1000):
        paired("IsServerReady, %d other names on the bus" % names, "PairedServerReady/%d/real_time" % names,
               "ListNames and a search in libdbus", 0.95)
    paired("NewSignal + SendSignal", "PairedSignal/real_time", "the same signal sent and flushed in libdbus", 0.95)

    repetitions = max(b.get("repetitions", 1) for b in report["benchmarks"])
    print("Machine: %d CPUs at %.0f MHz, load average %s; each figure the median of %d runs" % (
        context["num_cpus"], context["mhz_per_cpu"], " ".join("%.2f" % x for x in context.get("load_avg", [])),
        repetitions))
    print()
    print("| path | calls/s | baseline | baseline calls/s | ratio | target | met |")
    print("|---|---:|---|---:|---:|---|---|")
    for path, figure, baseline, base, ratio, target, met in rows:
        print("| %s | %.0f | %s | %.0f | %.3f | %s | %s |" % (path, figure, baseline, base, ratio, target,
                                                        "" if met is None else ("yes" if met else "NO")))
    growth = memory["rss_at_end_kib"] - memory["rss_after_warm_up_kib"]
    print()
    print("| client memory | KiB |")
    print("|---|---:|")
    print("| resident after %d calls | %d |" % (memory["warm_up_calls"], memory["rss_after_warm_up_kib"]))
    print("| resident after %d calls | %d |" % (memory["calls"], memory["rss_at_end_kib"]))
    print("| growth | %+d |" % growth)
    print("| peak resident | %d |" % memory["peak_rss_kib"])
    print()
    unmet = [r[0] for r in rows if r[6] is False]
    print("targets met: %d of %d%s" % (sum(1 for r in rows if r[6]), sum(1 for r in rows if r[6] is not None),
                                       "" if not unmet else "; missed: " + "; ".join(unmet)))
    print("memory flat: %s (%+d KiB over %d calls)" % ("yes" if growth <= 256 else "NO", growth,
                                                     memory["calls"] - memory["warm_up_calls"]))
    if waits_path:
        waits_table(waits_path)
    if plot_path:
        plot(rows, context, plot_path)


if __name__ == "__main__":
    main()
