// SPDX-License-Identifier: MIT
// One run of blocking round trips ("Echo", answered at once by bench_raw_server) from N
// threads, one process per run. Built twice: vexa_scaling through DBusClient (each thread
// its own client on the shared session connection) and vexa_scaling_plain with libdbus
// alone (dbus_bus_get's shared connection, dbus_connection_send_with_reply_and_block, no
// dbus-glib, no main loop). bench/scaling.py runs them in turn and prints the table.
//   vexa_scaling[_plain] --threads=N (--seconds=S | --calls=C)
// Prints one JSON line with the measured calls only: each thread's first calls and its
// client's construction come before, and its teardown after, the counted span.
#include <dbus/dbus.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_names.h"
#ifdef VEXA_SCALING_LIBRARY
#include "vexanetsdk/dbus_client.h"
#endif

using Clock = std::chrono::steady_clock;

namespace {

constexpr char kText[] = "a string argument";
constexpr int kTimeoutMs = 10000;
constexpr int kWarmUpCalls = 20;

#ifdef VEXA_SCALING_LIBRARY
constexpr char kSide[] = "library";

class Caller {
public:
    bool Call()
    {
        std::string answer;
        return client_.NewMessage("Echo") == 0 && client_.Append(true) == 0 && client_.Append(kText) == 0 &&
               client_.SendMessage(true, kTimeoutMs) == 0 && client_.GetReply(answer) == 0 && answer == kText;
    }

private:
    vexanetsdk::dbus::DBusClient client_{kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION};
};
#else
constexpr char kSide[] = "plain";
DBusConnection* g_connection = nullptr;

class Caller {
public:
    bool Call()
    {
        DBusMessage* call = dbus_message_new_method_call(kRawServerName, kBenchPath, kBenchInterface, "Echo");
        const dbus_bool_t flag = TRUE;
        const char* text = kText;
        dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &flag, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(g_connection, call, kTimeoutMs, nullptr);
        // What a client without a loop does after its call, as bench_calls.h's RawCall.
        while (dbus_connection_get_dispatch_status(g_connection) == DBUS_DISPATCH_DATA_REMAINS)
            dbus_connection_dispatch(g_connection);
        const char* value = nullptr;
        const bool ok = reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID) &&
                        std::strcmp(value, kText) == 0;
        if (reply)
            dbus_message_unref(reply);
        dbus_message_unref(call);
        return ok;
    }
};
#endif

// The threads meet here twice: all ready before the counted span starts, all done before
// it ends.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0, done = 0;
    bool go = false, release = false;
};

struct Usage {
    double cpuSeconds;
    long voluntarySwitches;
};

Usage UsageNow()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
}

double Percentile(std::vector<double>& values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    int threads = 1;
    long callsEach = 0;
    double seconds = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0)
            threads = std::atoi(argv[i] + 10);
        else if (std::strncmp(argv[i], "--calls=", 8) == 0)
            callsEach = std::atol(argv[i] + 8);
        else if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::atof(argv[i] + 10);
        else
            return 2;
    }
    if (threads < 1)
        return 2;
    alarm(120);  // a run that hangs ends here, whoever started it
#ifndef VEXA_SCALING_LIBRARY
    DBusError error;
    dbus_error_init(&error);
    g_connection = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (!g_connection) {
        std::fprintf(stderr, "no session bus: %s\n", error.message);
        return 1;
    }
#endif

    Gate gate;
    std::atomic<bool> stop{false};
    std::atomic<long> failed{0};
    std::vector<std::vector<double>> latencies(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            Caller caller;
            for (int i = 0; i < kWarmUpCalls; ++i)
                failed += !caller.Call();
            std::unique_lock<std::mutex> lock(gate.mutex);
            ++gate.ready;
            gate.changed.notify_all();
            gate.changed.wait(lock, [&] { return gate.go; });
            lock.unlock();
            std::vector<double>& mine = latencies[t];
            mine.reserve(callsEach > 0 ? callsEach : 100000);
            for (long i = 0; callsEach > 0 ? i < callsEach : !stop.load(std::memory_order_relaxed); ++i) {
                const auto start = Clock::now();
                failed += !caller.Call();
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            lock.lock();
            ++gate.done;
            gate.changed.notify_all();
            gate.changed.wait(lock, [&] { return gate.release; });
        });

    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.ready == threads; });
    const Usage before = UsageNow();
    const auto start = Clock::now();
    gate.go = true;
    gate.changed.notify_all();
    if (callsEach == 0) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
        lock.lock();
    }
    gate.changed.wait(lock, [&] { return gate.done == threads; });
    const Usage after = UsageNow();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    gate.release = true;
    gate.changed.notify_all();
    lock.unlock();
    for (std::thread& worker : workers)
        worker.join();

    std::vector<double> all;
    for (const std::vector<double>& mine : latencies)
        all.insert(all.end(), mine.begin(), mine.end());
    std::printf("{\"side\": \"%s\", \"threads\": %d, \"calls\": %zu, \"failed\": %ld, \"wall_s\": %.6f, ", kSide,
                threads, all.size(), failed.load(), wall);
    std::printf("\"cpu_s\": %.6f, \"voluntary_switches\": %ld, ", after.cpuSeconds - before.cpuSeconds,
                after.voluntarySwitches - before.voluntarySwitches);
    std::printf("\"p50_us\": %.2f, \"p99_us\": %.2f}\n", Percentile(all, 0.5), Percentile(all, 0.99));
    return failed == 0 && !all.empty() ? 0 : 1;
}
