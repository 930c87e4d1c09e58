# SPDX-License-Identifier: MIT
"""The soak's figures for a stretch of time, from the events supervise.py collected.

All times are milliseconds of the real-time clock. A failure is inside an outage when
it ends between a kill of the bus (or the soak's start) and 2 s after the next bus
listens.
"""
import collections

ROLES = ("server", "timeout", "client", "signal")
OUTAGE_TAIL_MS = 2000
BUCKETS = 26


class Events:
    """What the supervisor saw; it appends under its lock and reports under it too."""

    def __init__(self, start_ms):
        self.start = start_ms
        self.buses = []  # {"n", "daemon", "listen", "kill", "signal", "exit"}
        self.seconds = []  # (t, proc, role, calls, failed, wrong, max_us, [histogram])
        self.failures = []  # (t, proc, role, start, ms, result)
        self.wrong = []  # (t, proc, role, start, length, offset)
        self.served = []  # (t, proc, role, start, ms)
        self.slow = []  # (t, proc, role, start, ms)
        self.hangs = []  # (t, proc, text)
        self.exits = []  # (t, proc, pid, "status" or "signal", value or name, note)
        self.holas = []  # t
        self.samples = []  # (t, proc, pid, rss_kib, fds)


def outages(ev):
    """[(from, to)]: from the soak's start or a kill to 2 s after the next listen."""
    spans, down_since = [], ev.start
    for bus in ev.buses:
        if bus["listen"] is not None and down_since is not None:
            spans.append((down_since, bus["listen"] + OUTAGE_TAIL_MS))
            down_since = None
        if bus["kill"] is not None:
            down_since = bus["kill"]
    if down_since is not None:
        spans.append((down_since, float("inf")))
    return spans


def in_outage(spans, t):
    return any(a <= t <= b for a, b in spans)


def last_start(ev, t):
    """The bus start that listened last at t, or None."""
    found = None
    for bus in ev.buses:
        if bus["listen"] is not None and bus["listen"] <= t:
            found = bus
    return found


def where(ev, t):
    bus = last_start(ev, t)
    if bus is None:
        return "before the first bus"
    if bus["kill"] is not None and bus["kill"] <= t:
        return "%.1f s after kill #%d (bus down)" % ((t - bus["kill"]) / 1000, bus["n"])
    return "%.1f s after start #%d (%s)" % ((t - bus["listen"]) / 1000, bus["n"], bus["daemon"])


def percentile(histogram, fraction):
    """The upper bound of the log2 bucket that holds the fraction's call, in ms."""
    total = sum(histogram)
    if total == 0:
        return None
    seen = 0
    for bucket, count in enumerate(histogram):
        seen += count
        if seen >= fraction * total:
            return (1 << (bucket + 1)) / 1000
    return None


def ms(value):
    return "-" if value is None else "%d ms" % value


def served_again(ev, bus, end):
    """For one bus start: ms from its listen until each role's first success, and the Hola."""
    since = bus["prev_kill"]
    result = {}
    for role in ROLES:
        times = [t for (t, _, r, start, _) in ev.served if r == role and start >= since and bus["listen"] <= t < end]
        result[role] = min(times) - bus["listen"] if times else None
    holas = [t for t in ev.holas if bus["listen"] <= t < end]
    result["hola"] = min(holas) - bus["listen"] if holas else None
    return result


def window(ev, a, b, title):
    """The report of [a, b) as text."""
    out = ["", "=" * 78, title, "=" * 78]
    spans = outages(ev)
    kills = [bus for bus in ev.buses if bus["kill"] is not None and a <= bus["kill"] < b]
    starts = [bus for bus in ev.buses if bus["listen"] is not None and a <= bus["listen"] < b]
    by = collections.Counter((bus["daemon"]) for bus in starts)
    sigs = collections.Counter(bus["signal"] for bus in kills)
    out.append("bus restarts: %d (kills: %s; starts: %s)" % (
        len(kills), ", ".join("%s %d" % kv for kv in sorted(sigs.items())) or "none",
        ", ".join("%s %d" % kv for kv in sorted(by.items())) or "none"))

    out.append("calls per role:       made     failed  failed outside an outage  wrong   p50     p99     p99.9   max")
    failures = [f for f in ev.failures if a <= f[0] < b]
    outside = [f for f in failures if not in_outage(spans, f[0])]
    for role in ROLES:
        rows = [s for s in ev.seconds if s[2] == role and a <= s[0] < b]
        made = sum(s[3] for s in rows)
        # From the calls' own lines: a process's last second before _exit(1) has no P line.
        failed = sum(1 for f in failures if f[2] == role)
        wrong = sum(1 for w in ev.wrong if w[2] == role and a <= w[0] < b)
        hist = [sum(s[7][i] for s in rows) for i in range(BUCKETS)]
        top = max((s[6] for s in rows), default=0) / 1000
        p = ["%.3g" % v if v is not None else "-" for v in (percentile(hist, q) for q in (0.5, 0.99, 0.999))]
        out.append("  %-8s %12d %10d %25d %6d   %-7s %-7s %-7s %.0f ms" % (
            role, made, failed, sum(1 for f in outside if f[2] == role), wrong, p[0], p[1], p[2], top))
    out.append("  (made and latency: the calls of the seconds each process reported, not its last second before"
               " an exit;\n   latency in ms, upper bounds of log2 buckets; a timeout call is right when it times out"
               " after 100 ms)")
    out.append("listener: Hola heard %d times" % sum(1 for t in ev.holas if a <= t < b))
    for f in outside[:20]:
        out.append("  failure outside an outage: %s %s result %d after %d ms, %s" % (
            f[1], f[2], f[5], f[4], where(ev, f[0])))
    if len(outside) > 20:
        out.append("  ... and %d more failures outside an outage" % (len(outside) - 20))

    wrong = [w for w in ev.wrong if a <= w[0] < b]
    out.append("wrong answers: %d" % len(wrong))
    for w in wrong:
        out.append("  %s %s: %d bytes sent, first difference at byte %d, %s" % (w[1], w[2], w[4], w[5], where(ev, w[3])))

    hangs = [h for h in ev.hangs if a <= h[0] < b]
    out.append("hangs (no progress for more than 30 s): %d" % len(hangs))
    for h in hangs:
        out.append("  %s: %s; seen %s" % (h[1], h[2], where(ev, h[0])))

    exits = [e for e in ev.exits if a <= e[0] < b]
    counted = collections.Counter((e[1].split("-")[0], e[3], e[4]) for e in exits)
    out.append("process exits: %d" % len(exits))
    for (proc, kind, value), count in sorted(counted.items(), key=str):
        out.append("  %-8s %s %s: %d" % (proc, kind, value, count))
    for e in exits:
        if e[3] == "signal":
            out.append("  FAILURE: %s pid %d killed by %s, %s; %s" % (e[1], e[2], e[4], where(ev, e[0]), e[5]))

    out.append("served again after each restart (ms from the bus listening; Hola: the listener's first):")
    out.append("  start daemon        kill     down   " + "".join("%-9s" % r for r in ROLES + ("hola",)))
    worst = {}
    for bus in starts:
        if bus["n"] == 1:
            continue
        end = bus["kill"] if bus["kill"] is not None else float("inf")
        again = served_again(ev, bus, end)
        for role, value in again.items():
            worst[role] = max(worst.get(role, 0), value if value is not None else float("inf"))
        out.append("  #%-4d %-13s %-8s %4.1f s  %s" % (
            bus["n"], bus["daemon"], bus["prev_signal"], (bus["listen"] - bus["prev_kill"]) / 1000,
            "".join("%-9s" % ("never" if again[r] is None else again[r]) for r in ROLES + ("hola",))))
    if worst:
        out.append("  max                                 " + "".join(
            "%-9s" % ("never" if v == float("inf") else v) for v in (worst[r] for r in ROLES + ("hola",))))

    out.append("memory and descriptors, sampled each minute (first -> last in this stretch):")
    per = collections.defaultdict(list)
    for t, proc, pid, rss, fds in ev.samples:
        if a <= t < b:
            per[proc].append((t, pid, rss, fds))
    for proc in sorted(per):
        rows = per[proc]
        pids = sorted({r[1] for r in rows})
        if len(pids) == 1:
            out.append("  %-10s pid %-7d RSS %6d -> %6d KiB (%+d), fds %3d -> %3d (%+d), %d samples" % (
                proc, pids[0], rows[0][2], rows[-1][2], rows[-1][2] - rows[0][2], rows[0][3], rows[-1][3],
                rows[-1][3] - rows[0][3], len(rows)))
        else:
            out.append("  %-10s %d processes: RSS %d..%d KiB, fds %d..%d (first %d KiB/%d, last %d KiB/%d)" % (
                proc, len(pids), min(r[2] for r in rows), max(r[2] for r in rows), min(r[3] for r in rows),
                max(r[3] for r in rows), rows[0][2], rows[0][3], rows[-1][2], rows[-1][3]))

    slow = [s for s in ev.slow if a <= s[0] < b]
    out.append("successful calls slower than 1 s: %d" % len(slow))
    for s in slow:
        out.append("  %s %s: %d ms, started %s" % (s[1], s[2], s[4], where(ev, s[3])))
    return "\n".join(out)


def verdict(ev, a, b):
    """What failed in [a, b), each as a phrase; empty when nothing did."""
    spans = outages(ev)
    found = []
    outside = sum(1 for f in ev.failures if a <= f[0] < b and not in_outage(spans, f[0]))
    signals = sum(1 for e in ev.exits if a <= e[0] < b and e[3] == "signal")
    for count, what in ((outside, "failures outside an outage"),
                        (sum(1 for w in ev.wrong if a <= w[0] < b), "wrong answers"),
                        (sum(1 for h in ev.hangs if a <= h[0] < b), "hangs"),
                        (signals, "deaths by a signal")):
        if count:
            found.append("%d %s" % (count, what))
    never = 0
    for bus in ev.buses:
        if bus["n"] > 1 and bus["listen"] is not None and a <= bus["listen"] < b and bus["kill"] is not None:
            never += sum(1 for v in served_again(ev, bus, bus["kill"]).values() if v is None)
    if never:
        found.append("%d roles (or the Hola) never served between a restart and the next kill" % never)
    return found
