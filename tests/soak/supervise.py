#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The soak's supervisor: a private bus killed every 30 s, the soak's programs started
again 0.2 s after each exit, their records collected, and the figures printed every
10 minutes and at the end (report.py). Every process it starts it stops by its PID.

  supervise.py --minutes N --bin <folder of soak_*> --bus-dir <tests/bus> --work <folder>
               [--broker]
"""
import argparse
import os
import random
import select
import signal
import subprocess
import sys
import threading
import time

import report

KILL_EVERY_S = 30
RESTART_AFTER_S = 0.2
HANG_MS = 30000
SAMPLE_EVERY_S = 60
REPORT_EVERY_MS = 10 * 60 * 1000
# The soak's programs, each in a process of its own: name, program, arguments.
PROGRAMS = [("server-A", "soak_server", ["A"]), ("server-B", "soak_server", ["B"]),
            ("client-1", "soak_client", ["A"]), ("client-2", "soak_client", ["B"]),
            ("client-3", "soak_client", ["A"]), ("client-4", "soak_client", ["B"]),
            ("listener", "soak_listener", [])]


def now_ms():
    return int(time.time() * 1000)


def bounded_wait(proc, seconds):
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def stop(proc):
    """SIGTERM, then SIGKILL after 5 s; the process is reaped either way."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        if bounded_wait(proc, 5) is None:
            proc.kill()
            bounded_wait(proc, 5)


def core_file(pid, cwd):
    """Where the kernel wrote the core of pid, or why there is none."""
    with open("/proc/sys/kernel/core_pattern") as f:
        pattern = f.read().strip()
    if pattern.startswith("|"):
        return "core handed to " + pattern[1:].split()[0]
    with open("/proc/sys/kernel/core_uses_pid") as f:
        uses_pid = f.read().strip() == "1"
    path = pattern.replace("%p", str(pid)).replace("%%", "%")
    if "%p" not in pattern and uses_pid:
        path += ".%d" % pid
    path = os.path.join(cwd, path)
    for _ in range(20):  # the kernel may still be writing it
        if os.path.exists(path):
            return "core " + path
        time.sleep(0.1)
    return "no core at " + path


class Program:
    """One of the soak's programs, started again RESTART_AFTER_S after each exit."""

    def __init__(self, soak, name, argv):
        self.soak, self.name, self.argv = soak, name, argv
        self.lock = threading.Lock()
        self.proc = None
        self.progress = now_ms()
        self.aborted = None  # when the soak sent SIGABRT for a hang
        self.note = ""
        self.log = open(os.path.join(soak.work, name + ".log"), "ab")

    def run(self):
        while True:
            with self.lock:
                if self.soak.stopping.is_set():
                    return
                self.proc = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                             env=self.soak.env, cwd=self.soak.cores, start_new_session=True)
                self.soak.started(self.proc.pid)
                self.progress, self.aborted, self.note = now_ms(), None, ""
            proc = self.proc
            readers = [threading.Thread(target=self.read_records, args=(proc,)),
                       threading.Thread(target=self.read_log, args=(proc,))]
            for reader in readers:
                reader.start()
            code = proc.wait()
            for reader in readers:
                reader.join(10)
            with self.lock:
                stopped_by_soak = self.soak.stopping.is_set()
            if not stopped_by_soak:
                self.exited(proc.pid, code)
            if self.soak.stopping.wait(RESTART_AFTER_S):
                return

    def exited(self, pid, code):
        if code < 0:
            name = signal.Signals(-code).name
            record = (now_ms(), self.name, pid, "signal", name, "; ".join(
                filter(None, [self.note, core_file(pid, self.soak.cores)])))
        else:
            record = (now_ms(), self.name, pid, "status", code, self.note)
        self.soak.add("exits", record)

    def read_records(self, proc):
        for raw in proc.stdout:
            fields = raw.decode(errors="replace").split()
            if not fields:
                continue
            kind, values = fields[0], fields[1:]
            self.log.write(b"record: " + raw)
            try:
                t = int(values[0])
                if kind == "P":
                    role, numbers = values[1], [int(v) for v in values[2:6]]
                    histogram = [int(v) for v in values[6].split(",")]
                    self.soak.add("seconds", (t, self.name, role, *numbers, histogram))
                    if numbers[0] > 0:
                        self.progress = t
                elif kind == "F":
                    self.soak.add("failures", (t, self.name, values[1], int(values[2]), int(values[3]),
                                               int(values[4])))
                elif kind == "W":
                    self.soak.add("wrong", (t, self.name, values[1], int(values[2]), int(values[3]),
                                            int(values[4])))
                elif kind in ("S", "L"):
                    self.soak.add("served" if kind == "S" else "slow",
                                  (t, self.name, values[1], int(values[2]), int(values[3])))
                elif kind == "H":
                    self.soak.add("hangs", (t, self.name, "%s call running since %s" % (
                        values[1], report.where(self.soak.ev, int(values[2])))))
                elif kind == "I":
                    self.progress = t
            except (IndexError, ValueError):
                sys.stderr.write("soak: unreadable record from %s: %r\n" % (self.name, raw))

    def read_log(self, proc):
        for raw in proc.stderr:
            self.log.write(raw)
            if raw.rstrip().endswith(b"Hola!"):
                self.progress = now_ms()
                self.soak.add("holas", self.progress)
        self.log.flush()


class Soak:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.cores = os.path.join(self.work, "cores")
        os.makedirs(self.cores, exist_ok=True)
        self.socket = os.path.join(self.work, "bus")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=" + self.socket)
        for name in ("DBUS_SYSTEM_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE"):
            self.env.pop(name, None)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.programs_stopped = threading.Event()
        self.ev = report.Events(now_ms())
        self.bus = None
        self.bus_log = open(os.path.join(self.work, "bus.log"), "ab")
        self.programs = [Program(self, name, [os.path.join(args.bin, program)] + argv)
                         for name, program, argv in PROGRAMS]

    def started(self, pid):
        """Notes pid with its start time, for soak.sh to end it should this process be killed."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                ticks = f.read().rsplit(")", 1)[1].split()[19]
        except OSError:
            return  # already gone
        with open(os.path.join(self.work, "pids"), "a") as f:
            f.write("%d %s\n" % (pid, ticks))

    def add(self, what, record):
        with self.lock:
            getattr(self.ev, what).append(record)

    # ---- the bus -----------------------------------------------------------------------
    def start_bus(self, n):
        """Starts bus n, a dbus-broker every fifth when there is one; returns its listen time."""
        broker = self.args.broker and n % 5 == 0
        daemon = os.path.join(self.args.bus_dir, "dbus-broker-session") if broker else "dbus-daemon"
        read_end, write_end = os.pipe()
        command = [daemon, "--nofork", "--nopidfile",
                   "--config-file=" + os.path.join(self.args.bus_dir, "permissive.conf"),
                   "--address=unix:path=" + self.socket, "--print-address=%d" % write_end]
        with self.lock:
            if self.stopping.is_set():
                return None
            self.bus = subprocess.Popen(command, stdout=self.bus_log, stderr=self.bus_log, pass_fds=[write_end],
                                        start_new_session=True)
            self.started(self.bus.pid)
        os.close(write_end)
        listening = select.select([read_end], [], [], 10)[0] and os.read(read_end, 4096)
        os.close(read_end)
        previous = self.ev.buses[-1] if self.ev.buses else {"kill": self.ev.start, "signal": "-"}
        record = {"n": n, "daemon": "dbus-broker" if broker else "dbus-daemon", "pid": self.bus.pid,
                  "listen": now_ms() if listening else None, "kill": None, "signal": None, "exit": None,
                  "prev_kill": previous["kill"], "prev_signal": previous["signal"]}
        self.add("buses", record)
        if not listening:
            self.add("hangs", (now_ms(), "bus", "bus start #%d did not listen within 10 s" % n))
        return record

    def kill_bus(self, record, sig):
        if self.bus.poll() is not None:
            self.add("exits", (now_ms(), "bus", self.bus.pid, "status", self.bus.returncode, "ended before its kill"))
        family = descendants(self.bus.pid)
        record["kill"], record["signal"] = now_ms(), sig.name
        self.bus.send_signal(sig)
        code = bounded_wait(self.bus, 10)
        if code is None:
            self.add("hangs", (now_ms(), "bus", "bus #%d still running 10 s after %s" % (record["n"], sig.name)))
            self.bus.kill()
            code = bounded_wait(self.bus, 10)
        record["exit"] = code
        self.end_family(family, "bus #%d" % record["n"])

    def end_family(self, pids, what):
        """The bus's own children (dbus-broker's) end with it; any left after 3 s is killed."""
        deadline = time.time() + 3
        while time.time() < deadline and any(alive(pid) for pid in pids):
            time.sleep(0.1)
        for pid in filter(alive, pids):
            self.add("hangs", (now_ms(), "bus", "pid %d of %s outlived it by 3 s: killed" % (pid, what)))
            os.kill(pid, signal.SIGKILL)

    def cycle_bus(self, first_listen):
        n = 0
        while not self.stopping.is_set():
            n += 1
            record = self.start_bus(n)
            if record is None:
                return
            first_listen.set()
            if self.stopping.wait(KILL_EVERY_S):
                break
            self.kill_bus(record, signal.SIGKILL if n % 2 == 1 else signal.SIGTERM)
            if self.stopping.wait(random.uniform(1, 3)):
                break
        # The programs first, so that none of them sees the bus go at the end.
        self.programs_stopped.wait(60)
        with self.lock:
            bus = self.bus
        if bus is not None:
            family = descendants(bus.pid)
            stop(bus)
            self.end_family(family, "the last bus")

    # ---- watching ----------------------------------------------------------------------
    def watch(self):
        """Hangs each second, memory and descriptors each minute."""
        next_sample = time.time()
        while not self.stopping.wait(1):
            now = now_ms()
            for program in self.programs:
                with program.lock:
                    proc = program.proc
                    if proc is None or proc.poll() is not None:
                        continue
                    if program.aborted is not None:
                        if now - program.aborted > 10000 and "SIGKILL" not in program.note:
                            program.note += "; SIGKILL 10 s later"
                            proc.kill()
                        continue
                    if now - program.progress <= HANG_MS:
                        continue
                    program.note = "SIGABRT sent by the soak after %d s without progress" % ((now - program.progress)
                                                                                              // 1000)
                self.add("hangs", (now, program.name, "pid %d: no progress since %s" % (
                    proc.pid, report.where(self.ev, program.progress))))
                self.backtrace(program.name, proc.pid)
                proc.send_signal(signal.SIGABRT)
                proc.send_signal(signal.SIGCONT)  # a stopped process takes the SIGABRT once it runs
                program.aborted = now_ms()
            if time.time() >= next_sample:
                next_sample += SAMPLE_EVERY_S
                for program in self.programs:
                    proc = program.proc
                    if proc is not None and proc.poll() is None:
                        self.sample(program.name, proc.pid)

    def backtrace(self, name, pid):
        path = os.path.join(self.work, "hang-%s-%d.txt" % (name, pid))
        with open(path, "wb") as out:
            try:
                subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"], stdout=out,
                               stderr=subprocess.STDOUT, timeout=60, check=False)
            except (OSError, subprocess.TimeoutExpired) as error:
                out.write(("no backtrace: %s\n" % error).encode())

    def sample(self, name, pid):
        try:
            with open("/proc/%d/status" % pid) as f:
                rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
            fds = len(os.listdir("/proc/%d/fd" % pid))
        except (OSError, StopIteration):
            return  # it ended meanwhile
        self.add("samples", (now_ms(), name, pid, rss, fds))

    # ---- the run -----------------------------------------------------------------------
    def print_window(self, a, b, title):
        with self.lock:
            text = report.window(self.ev, a, b, title)
        print(text, flush=True)

    def run(self, interrupted):
        first_listen = threading.Event()
        threads = [threading.Thread(target=self.cycle_bus, args=(first_listen,))]
        threads[0].start()
        if not first_listen.wait(15):
            print("soak: the first bus did not start", flush=True)
        threads += [threading.Thread(target=program.run) for program in self.programs]
        threads.append(threading.Thread(target=self.watch))
        for thread in threads[1:]:
            thread.start()
        start, end = self.ev.start, self.ev.start + self.args.minutes * 60000
        next_report = start + REPORT_EVERY_MS
        while now_ms() < end and not interrupted.is_set():
            time.sleep(1)
            if now_ms() >= next_report and next_report < end:
                self.print_window(next_report - REPORT_EVERY_MS, next_report, "minutes %d to %d" % (
                    (next_report - start) // 60000 - 10, (next_report - start) // 60000))
                next_report += REPORT_EVERY_MS
        stopped = now_ms()  # the figures end here: what comes after is the stop's doing
        if interrupted.is_set():
            print("\nsoak: interrupted after %.1f minutes" % ((stopped - start) / 60000), flush=True)
        self.shutdown(threads)
        if next_report - REPORT_EVERY_MS > start:  # else the last stretch is the whole run
            self.print_window(next_report - REPORT_EVERY_MS, stopped, "minutes %d to the end (%.1f)" % (
                (next_report - start) // 60000 - 10, (stopped - start) / 60000))
        self.print_window(start, stopped, "TOTALS over %.1f minutes" % ((stopped - start) / 60000))
        self.print_leftovers()
        with self.lock:
            failed = report.verdict(self.ev, start, stopped)
        print("\nsoak: %s" % ("FAILED: " + "; ".join(failed) if failed else "no failure"), flush=True)
        return 1 if failed else 0

    def shutdown(self, threads):
        with self.lock:
            self.stopping.set()
        for program in self.programs:
            with program.lock:
                proc = program.proc
            if proc is not None:
                stop(proc)
        self.programs_stopped.set()
        for thread in threads:
            thread.join(30)
            if thread.is_alive():
                print("soak: a thread of the supervisor did not end within 30 s", flush=True)

    def print_leftovers(self):
        """Any process the soak started that still runs (none should)."""
        pids = [p.proc.pid for p in self.programs if p.proc is not None] + ([self.bus.pid] if self.bus else [])
        print("\nprocesses left running: %s" % (list(filter(alive, pids)) or "none"), flush=True)


def alive(pid):
    """Whether pid runs (a zombie does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def descendants(pid):
    """The PIDs of pid's children, theirs, and so on."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir("/proc/%d/task" % parent)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (parent, task)) as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            found += children
            todo += children
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--bus-dir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--broker", action="store_true")
    args = parser.parse_args()
    interrupted = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: interrupted.set())
    sys.exit(Soak(args).run(interrupted))


if __name__ == "__main__":
    main()
