// SPDX-License-Identifier: MIT
// Calls that wait for a slow answer ("Late" on the raw server), through the library and
// through dbus_connection_send_with_reply_and_block, in the same run: what the waiting
// thread costs, what it holds up on other threads, a loop and another bus.
#include "wait_rows.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_calls.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"

using vexanetsdk::dbus::DBusClient;
using Server = vexanetsdk::dbus::DBusServer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kLoopServerName[] = "org.example.Bench.Waits";

bool g_allAnswered = true;

bool Check(bool ok)
{
    g_allAnswered = g_allAnswered && ok;
    return ok;
}

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The calling thread's CPU time (ms) and voluntary context switches so far.
struct ThreadCost {
    double cpuMs;
    long switches;
};

ThreadCost ThreadCostNow()
{
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    long switches = -1;
    std::ifstream status("/proc/thread-self/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            switches = std::stol(line.substr(key.size()));
    return {cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6, switches};
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Runs `work` on a worker thread; with a loop, beside StartLoop on this thread, which the
// worker ends. The worker starts its work once the loop runs.
void OnWorker(bool loop, const std::function<void()>& work)
{
    if (!loop) {
        std::thread(work).join();
        return;
    }
    Server server(kLoopServerName, kBenchPath, DBUS_BUS_SESSION);
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        work();
        server.QuitLoop();
    });
    server.StartLoop();
    worker.join();
}

// A wait of waitMs for a late answer: the waiting thread's CPU time and switches.
void IdleWait(std::FILE* out, bool library, bool loop, int waitMs)
{
    const std::string delay = std::to_string(waitMs);
    ThreadCost before{}, after{};
    double wall = 0;
    OnWorker(loop, [&] {
        DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
        const auto start = Clock::now();
        before = ThreadCostNow();
        Check(library ? ClientLate(client, delay.c_str(), 2 * waitMs + 5000)
                      : RawLate(delay.c_str(), 2 * waitMs + 5000, !loop));
        after = ThreadCostNow();
        wall = MsSince(start);
    });
    std::fprintf(out, "  {\"row\": \"idle\", \"side\": \"%s\", \"loop\": %s, \"wait_ms\": %d, \"wall_ms\": %.1f, ",
                 library ? "library" : "raw", loop ? "true" : "false", waitMs, wall);
    std::fprintf(out, "\"cpu_ms\": %.3f, \"switches\": %ld},\n", after.cpuMs - before.cpuMs,
                 after.switches - before.switches);
}

bool FastCall(bool library, DBusClient& client)
{
    return library ? ClientLate(client, "0", 10000) : RawLate("0", 10000);
}

// Thread B's round trips (answered at once), alone and while thread A waits waitMs for
// its answer; B's calls that start during A's wait count. No loop.
void BesideAWait(std::FILE* out, bool library, bool withA, int waitMs, int aloneCalls)
{
    std::atomic<bool> waiting{withA};
    std::vector<double> latencies;
    std::thread a;
    if (withA)
        a = std::thread([&] {
            DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
            const std::string delay = std::to_string(waitMs);
            Check(library ? ClientLate(client, delay.c_str(), 2 * waitMs + 5000)
                          : RawLate(delay.c_str(), 2 * waitMs + 5000));
            waiting = false;
        });
    std::thread b([&] {
        DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
        if (withA)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // A waits by then
        for (int i = 0; withA ? waiting.load() : i < aloneCalls; ++i) {
            const auto start = Clock::now();
            Check(FastCall(library, client));
            latencies.push_back(MsSince(start));
        }
    });
    b.join();
    if (a.joinable())
        a.join();
    std::fprintf(out, "  {\"row\": \"beside_wait\", \"side\": \"%s\", \"with_wait\": %s, \"wait_ms\": %d, ",
                 library ? "library" : "raw", withA ? "true" : "false", withA ? waitMs : 0);
    std::fprintf(out, "\"calls\": %zu, \"p50_ms\": %.4f, \"p99_ms\": %.4f},\n", latencies.size(),
                 Percentile(latencies, 0.5), Percentile(latencies, 0.99));
}

// A worker's back-to-back round trips beside StartLoop on the main thread, the library's
// and raw libdbus's in alternate batches of the same length, for about budgetMs (a call
// that stalls ends the run at the next batch).
void LoopAndWorker(std::FILE* out, int budgetMs)
{
    constexpr int kBatch = 50;
    std::vector<double> times[2];
    OnWorker(true, [&] {
        DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
        const auto start = Clock::now();
        for (int round = 0; round == 0 || MsSince(start) < budgetMs; ++round)
            for (int k = 0; k < 2; ++k) {
                const bool library = (round + k) % 2 == 0;
                for (int i = 0; i < kBatch; ++i) {
                    const auto call = Clock::now();
                    Check(library ? ClientLate(client, "0", 10000) : RawLate("0", 10000, false));
                    times[library ? 0 : 1].push_back(MsSince(call));
                }
            }
    });
    for (int side = 0; side < 2; ++side) {
        double total = 0;
        for (double t : times[side])
            total += t;
        std::fprintf(out, "  {\"row\": \"loop_worker\", \"side\": \"%s\", \"calls\": %zu, ", side ? "raw" : "library",
                     times[side].size());
        const auto stalls = std::count_if(times[side].begin(), times[side].end(), [](double t) { return t > 100; });
        std::fprintf(out, "\"calls_per_s\": %.1f, \"p50_ms\": %.4f, \"p99_ms\": %.4f, \"max_ms\": %.1f, ",
                     1e3 * static_cast<double>(times[side].size()) / total, Percentile(times[side], 0.5),
                     Percentile(times[side], 0.99), Percentile(times[side], 1));
        std::fprintf(out, "\"over_100_ms\": %ld},\n", static_cast<long>(stalls));
    }
}

// Thread B's long answers on the second bus (the system bus address), alone and while
// thread A waits waitMs on the session bus; the median of `calls` for each length.
void TwoBuses(std::FILE* out, bool library, bool withA, int waitMs, int calls)
{
    std::atomic<bool> waiting{withA};
    std::thread a;
    if (withA)
        a = std::thread([&] {
            DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
            const std::string delay = std::to_string(waitMs);
            Check(library ? ClientLate(client, delay.c_str(), 2 * waitMs + 5000)
                          : RawLate(delay.c_str(), 2 * waitMs + 5000));
            waiting = false;
        });
    std::thread b([&] {
        DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SYSTEM);
        Check(library ? ClientListOf(client, "10", 10000) : RawListOf(DBUS_BUS_SYSTEM, "10", 10000));
        if (withA)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // A waits by then
        for (const char* count : {"30000", "100000"}) {
            std::vector<double> times;
            for (int i = 0; i < calls; ++i) {
                const auto start = Clock::now();
                Check(library ? ClientListOf(client, count, 10000) : RawListOf(DBUS_BUS_SYSTEM, count, 10000));
                times.push_back(MsSince(start));
            }
            std::fprintf(out, "  {\"row\": \"two_buses\", \"side\": \"%s\", \"with_wait\": %s, \"strings\": %s, ",
                         library ? "library" : "raw", withA ? "true" : "false", count);
            std::fprintf(out, "\"bytes\": %d, \"median_ms\": %.2f, \"within_wait\": %s},\n", 12 * std::stoi(count),
                         Percentile(times, 0.5), !withA || waiting ? "true" : "false");
        }
    });
    b.join();
    if (a.joinable())
        a.join();
}

}  // namespace

int MeasureWaits(const char* path, bool quick, const char* only)
{
    const auto wanted = [only](const char* row) { return !only || std::strcmp(only, row) == 0; };
    std::FILE* out = std::fopen(path, "w");
    if (!out)
        return 1;
    std::fprintf(out, "{\"quick\": %s, \"rows\": [\n", quick ? "true" : "false");
    for (bool loop : {false, true})
        for (bool library : {true, false})
            if (wanted("idle"))
                IdleWait(out, library, loop, quick ? 500 : 10000);
    for (bool library : {true, false})
        for (bool withA : {false, true})
            if (wanted("beside_wait"))
                BesideAWait(out, library, withA, quick ? 500 : 2000, quick ? 200 : 5000);
    if (wanted("loop_worker"))
        LoopAndWorker(out, quick ? 300 : 10000);
    for (bool library : {true, false})
        for (bool withA : {false, true})
            if (wanted("two_buses"))
                TwoBuses(out, library, withA, quick ? 1500 : 3000, quick ? 1 : 3);
    std::fprintf(out, "  {\"row\": \"end\", \"all_answered\": %s}\n]}\n", g_allAnswered ? "true" : "false");
    std::fclose(out);
    return g_allAnswered ? 0 : 1;
}
