// SPDX-License-Identifier: MIT
// Each path of the library beside its baseline, measured in the same run. The
// bench script starts a private bus and both servers; their PIDs are its own.
#include <benchmark/benchmark.h>
#include <dbus/dbus-glib-lowlevel.h>
#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_calls.h"
#include "bench_names.h"
#include "process_memory.h"
#include "tied_fork.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "vexanetsdk/sdk_s.h"
#include "vexasdk_stub_control.h"
#include "wait_rows.h"

using vexanetsdk::sdk_s;
using vexanetsdk::dbus::DBusClient;

namespace {

// ---- Serialised SDK calls ---------------------------------------------------------------

pthread_mutex_t g_bareMutex = PTHREAD_MUTEX_INITIALIZER;

// The floor of the SDK comparison: the function is called directly, with no lock and no trace,
// from one thread. DoNotOptimize keeps the result in use, so the compiler can't drop the call.
void SdkBareCall(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(VEXANetDNSUpdate());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SdkBareCall);

// The wrapper's fair baseline: the same call inside one global mutex. The benchmark is registered
// with one thread, so the lock is uncontended and the row shows its plain cost.
void SdkLockCallUnlock(benchmark::State& state)
{
    for (auto _ : state) {
        pthread_mutex_lock(&g_bareMutex);
        benchmark::DoNotOptimize(VEXANetDNSUpdate());
        pthread_mutex_unlock(&g_bareMutex);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SdkLockCallUnlock);

// Argument 0: debug traces masked by setlogmask; 1: unmasked, written to syslog.
void SdkWrapper(benchmark::State& state)
{
    // LOG_UPTO(LOG_INFO) covers priorities 0 to 6 and so leaves out LOG_DEBUG, which is 7. The
    // mask belongs to the whole process, so the old one is kept here and put back after the loop;
    // otherwise argument 1 would leave debug traces on for later benchmarks.
    const int previous = setlogmask(state.range(0) ? LOG_UPTO(LOG_DEBUG) : LOG_UPTO(LOG_INFO));
    for (auto _ : state)
        benchmark::DoNotOptimize(sdk_s::VEXANetDNSUpdate_S());
    setlogmask(previous);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SdkWrapper)->Arg(0)->Arg(1);

void SdkWrapperThreads(benchmark::State& state)
{
    // One thread sets the process-wide mask for the others. Google Benchmark holds the threads at
    // a barrier on entering the loop, so the mask is in place before the first timed call.
    if (state.thread_index() == 0)
        setlogmask(LOG_UPTO(LOG_INFO));
    for (auto _ : state)
        benchmark::DoNotOptimize(sdk_s::VEXANetDNSUpdate_S());
    state.SetItemsProcessed(state.iterations());
}
// Wall time is what the rates need here: a thread asleep on a contended lock uses no CPU time, so
// CPU-based rates would hide the waiting.
BENCHMARK(SdkWrapperThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The three SDK paths in batches, in turn, each batch timed on its own; the
// table's ratios for the wrapper come from these.
void PairedSdk(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    // Two clock reads surround 1000 calls, so their cost is spread thin over calls that may be
    // about as short as a clock read.
    constexpr int kBatch = 1000;
    const int previous = setlogmask(LOG_UPTO(LOG_INFO));
    Clock::duration times[3] = {};
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            // Rotates the order so that no path keeps the first place: turn 0 runs 0, 1, 2, turn 1
            // runs 1, 2, 0, and turn 2 runs 2, 0, 1. Path 0 is the bare call, 1 the locked one and
            // 2 the wrapper.
            const int path = (turn + k) % 3;
            const auto start = Clock::now();
            for (int i = 0; i < kBatch; ++i) {
                if (path == 0) {
                    benchmark::DoNotOptimize(VEXANetDNSUpdate());
                } else if (path == 1) {
                    pthread_mutex_lock(&g_bareMutex);
                    benchmark::DoNotOptimize(VEXANetDNSUpdate());
                    pthread_mutex_unlock(&g_bareMutex);
                } else {
                    benchmark::DoNotOptimize(sdk_s::VEXANetDNSUpdate_S());
                }
            }
            times[path] += Clock::now() - start;
        }
        turn = (turn + 1) % 3;
    }
    setlogmask(previous);
    // Each path makes kBatch calls per iteration, so one count serves the three rates. With 50
    // iterations that is 50,000 calls; a path that spent 0.01 s on them reports 5,000,000 calls
    // per second.
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["bare_calls_per_s"] = calls / std::chrono::duration<double>(times[0]).count();
    state.counters["locked_calls_per_s"] = calls / std::chrono::duration<double>(times[1]).count();
    state.counters["wrapper_calls_per_s"] = calls / std::chrono::duration<double>(times[2]).count();
}
BENCHMARK(PairedSdk)->UseRealTime();

// ---- One call of each D-Bus path: the benchmarks run these, and so does the
// instruction count (--count=<path>), which callgrind measures inside them alone.

#define ONE_CALL __attribute__((noinline))

// Sends a blocking Echo to the server that owns `service`, which lets one caller compare different
// servers. A missing reply, or one whose first argument is no string, gives an empty string, so
// callers detect failure by comparing the result with the text they sent.
std::string RawEcho(const char* service, const char* text = "a string argument")
{
    DBusMessage* call = dbus_message_new_method_call(service, kBenchPath, kBenchInterface, "Echo");
    const dbus_bool_t flag = TRUE;
    // libdbus takes the address of each value, for a string the address of the pointer. The
    // boolean comes before the string, the same order in which ClientEcho appends them, so both
    // sides send the same arguments.
    dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &flag, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    DBusMessage* reply = RawCall(call);
    std::string answer;
    const char* value = nullptr;
    // `value` points into the reply's own memory, so the text must be copied into `answer` before
    // the reply is released.
    if (reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID))
        answer = value;
    if (reply)
        dbus_message_unref(reply);
    dbus_message_unref(call);
    return answer;
}

// Being noinline, this stays a function with its own symbol, which callgrind needs to count it
// apart from its caller. The other ONE_CALL functions rely on the same thing.
ONE_CALL bool OneRawRoundTrip() { return RawEcho(kRawServerName) == "a string argument"; }

// The library's counterpart of RawEcho. The chain stops at the first step that returns non-zero,
// so GetReply runs only after a successful SendMessage, and the text is compared last.
bool ClientEcho(DBusClient& client, const std::string& text)
{
    std::string answer;
    return client.NewMessage("Echo") == 0 && client.Append(true) == 0 && client.Append(text) == 0 &&
           client.SendMessage(true, -1) == 0 && client.GetReply(answer) == 0 && answer == text;
}

ONE_CALL bool OneClientRoundTrip(DBusClient& client) { return ClientEcho(client, "a string argument"); }

// The same round trip with a string argument of 1 B to 1 MiB: what the library adds
// per byte shows at the larger sizes.
const std::string kText1B(1, 'x'), kText1KiB(1024, 'x'), kText64KiB(64 * 1024, 'x'), kText1MiB(1024 * 1024, 'x');

// The reply is copied into a std::string and compared in full, as ClientEcho does, so both sides
// bear the per-byte cost of a copy and a comparison. Passing c_str() loses nothing because the
// texts hold no null bytes.
bool RawEchoOf(const std::string& text) { return RawEcho(kRawServerName, text.c_str()) == text; }

// A separate function per size gives callgrind a separate name per size; CountPath maps its path
// names to these.
ONE_CALL bool OneRawEcho1B() { return RawEchoOf(kText1B); }
ONE_CALL bool OneRawEcho1KiB() { return RawEchoOf(kText1KiB); }
ONE_CALL bool OneRawEcho64KiB() { return RawEchoOf(kText64KiB); }
ONE_CALL bool OneRawEcho1MiB() { return RawEchoOf(kText1MiB); }
ONE_CALL bool OneClientEcho1B(DBusClient& client) { return ClientEcho(client, kText1B); }
ONE_CALL bool OneClientEcho1KiB(DBusClient& client) { return ClientEcho(client, kText1KiB); }
ONE_CALL bool OneClientEcho64KiB(DBusClient& client) { return ClientEcho(client, kText64KiB); }
ONE_CALL bool OneClientEcho1MiB(DBusClient& client) { return ClientEcho(client, kText1MiB); }

// RawStrings copies the names out, so the reply can be released afterwards; for a null reply it
// returns an empty list.
ONE_CALL bool OneRawList100()
{
    DBusMessage* call = dbus_message_new_method_call(kRawServerName, kBenchPath, kBenchInterface, "List");
    DBusMessage* reply = RawCall(call);
    const bool ok = RawStrings(reply).size() == kListLength;
    if (reply)
        dbus_message_unref(reply);
    dbus_message_unref(call);
    return ok;
}

ONE_CALL bool OneClientList100(DBusClient& client)
{
    std::vector<std::string> names;
    return client.NewMessage("List") == 0 && client.SendMessage(true, -1) == 0 && client.GetReply(names) == 0 &&
           names.size() == kListLength;
}

// The baseline for IsServerReady: fetch the bus's whole name list, copy it into strings and search
// it. Its cost grows with the number of names on the bus, which PairedServerReady varies through
// EnsureExtraNames.
ONE_CALL bool OneRawListNames()
{
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "ListNames");
    DBusMessage* reply = RawCall(call);
    const std::vector<std::string> names = RawStrings(reply);
    const bool found = std::find(names.begin(), names.end(), kRawServerName) != names.end();
    if (reply)
        dbus_message_unref(reply);
    dbus_message_unref(call);
    return found;
}

ONE_CALL bool OneServerReady(const DBusClient& client) { return client.IsServerReady(); }

ONE_CALL bool OneRawSignal()
{
    DBusMessage* signal = dbus_message_new_signal("/org/example/Bench/Signals", "org.example.Bench.Signals", "Hola");
    const bool sent = dbus_connection_send(RawConnection(), signal, nullptr);
    // dbus_connection_send just queues the message. Flushing blocks until the queue is written,
    // which puts the cost of the write inside the measured call. A signal has no answer, so
    // nothing is awaited, and `sent` tells of queueing, not of delivery.
    dbus_connection_flush(RawConnection());
    dbus_message_unref(signal);
    return sent;
}

ONE_CALL bool OneServerSignal(vexanetsdk::dbus::DBusServer& server)
{
    return server.NewSignal("Hola") == 0 && server.SendSignal() == 0;
}

// The serialised wrapper and its baseline, for the instruction count (traces masked).
ONE_CALL bool OneSdkWrapper() { return sdk_s::VEXANetDNSUpdate_S() == 0; }

// The one-call form of SdkLockCallUnlock. The result is tested after the unlock, so the lock
// covers the SDK call and nothing else.
ONE_CALL bool OneSdkLockCallUnlock()
{
    pthread_mutex_lock(&g_bareMutex);
    const int result = VEXANetDNSUpdate();
    pthread_mutex_unlock(&g_bareMutex);
    return result == 0;
}

// A call answered after 1 s: what a wait costs beyond the exchange itself. Counted in a
// process without a loop, and on a worker beside StartLoop on the main thread, whose
// run (CountedLoop) is counted too.
// (A time-out of its own keeps the compiler from folding the second client path into
// the first, whose name callgrind would then see.)
constexpr int kLateTimeout = 10000;
// The server is asked to wait 1000 ms and the caller allows 10000 ms, which leaves about 9 s of
// slack before a slow machine would turn the wait into a time-out.
ONE_CALL bool OneRawLate() { return RawLate("1000", kLateTimeout); }
ONE_CALL bool OneClientLate(DBusClient& client) { return ClientLate(client, "1000", kLateTimeout); }
ONE_CALL bool OneClientLateBesideLoop(DBusClient& client) { return ClientLate(client, "1000", kLateTimeout + 1); }
// Beside a loop, the loop dispatches what the raw call leaves queued.
ONE_CALL bool OneRawLateBesideLoop() { return RawLate("1000", kLateTimeout, false); }
__attribute__((noinline)) void CountedLoop(vexanetsdk::dbus::DBusServer& server) { server.StartLoop(); }

// ---- IsServerReady with many names on the bus --------------------------------------------

// A process owning `count` extra names, started once per count.
void EnsureExtraNames(int count)
{
    // These outlive the call because Google Benchmark may enter a benchmark function several times
    // while it settles the iteration count. A repeated count returns at once and keeps the running
    // process.
    static int current = -1;
    static pid_t owner = -1;
    if (current == count)
        return;
    if (owner > 0) {
        // The old owner is ended and reaped before the next starts. Its names leave the bus with
        // its connection, so the counts don't add up: going from 10 to 100 means 100 extra names,
        // not 110.
        kill(owner, SIGTERM);
        waitpid(owner, nullptr, 0);
    }
    int ready[2];
    if (pipe(ready) != 0)
        std::abort();
    owner = testsupport::ForkTiedToParent();
    if (owner == 0) {
        // The child's standard output becomes the pipe, and descriptor 1 stays open across exec,
        // so the parent can wait for the server's first output.
        dup2(ready[1], 1);
        const std::string names = std::to_string(count);
        // The count is part of the bus name: 100 gives "org.example.Bench.Names100", with "100"
        // passed as the next argument.
        const std::string owner = "org.example.Bench.Names" + names;
        execl(std::getenv("BENCH_RAW_SERVER"), "bench_raw_server", owner.c_str(), names.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if exec fails. _exit skips the exit handlers and the buffered output
        // inherited from the parent, and the child's end of the pipe closes with it.
        _exit(127);
    }
    // The parent must drop its own write end before reading. While it stayed open, a child that
    // died without output would leave the read blocked instead of returning 0.
    close(ready[1]);
    char buf[16];
    // Blocks until the child first writes something; the bytes themselves aren't examined. End of
    // file or an error aborts the run, since the measurements would lack the extra names.
    if (read(ready[0], buf, sizeof buf) <= 0)
        std::abort();
    close(ready[0]);
    current = count;
}

// ---- Paired: each iteration times one library call and one baseline call, in
// alternating order, so that whatever the machine does weighs on both alike. The
// table's D-Bus ratios come from these.

template <typename Library, typename Baseline>
void Paired(benchmark::State& state, Library library, Baseline baseline)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration libraryTime{}, baselineTime{};
    bool libraryFirst = true;
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round) {
            // With libraryFirst true, round 0 compares true with true and runs the library, and
            // round 1 runs the baseline. The flag flips after each iteration, so the next one runs
            // the baseline in round 0 and the library in round 1.
            const bool runLibrary = (round == 0) == libraryFirst;
            const auto start = Clock::now();
            const bool ok = runLibrary ? library() : baseline();
            (runLibrary ? libraryTime : baselineTime) += Clock::now() - start;
            if (!ok)
                state.SkipWithError("call failed");
        }
        libraryFirst = !libraryFirst;
    }
    // Each side runs once per iteration, so the same n divides both times, and the ratio of the
    // two rates is simply the inverse ratio of the times.
    const double n = static_cast<double>(state.iterations());
    state.counters["library_calls_per_s"] = n / std::chrono::duration<double>(libraryTime).count();
    state.counters["baseline_calls_per_s"] = n / std::chrono::duration<double>(baselineTime).count();
}

void PairedRoundTrip(benchmark::State& state)
{
    DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
    Paired(
        state, [&] { return OneClientRoundTrip(client); }, [] { return OneRawRoundTrip(); });
}
BENCHMARK(PairedRoundTrip)->UseRealTime();

void PairedList100(benchmark::State& state)
{
    DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
    Paired(
        state, [&] { return OneClientList100(client); }, [] { return OneRawList100(); });
}
BENCHMARK(PairedList100)->UseRealTime();

// The reference binds to one of the constants without a copy, so even the 1 MiB text costs nothing
// to select. An argument other than 1, 1024 or 65536 falls through to the 1 MiB text.
void PairedEcho(benchmark::State& state)
{
    const std::string& text = state.range(0) == 1           ? kText1B
                              : state.range(0) == 1024      ? kText1KiB
                              : state.range(0) == 64 * 1024 ? kText64KiB
                                                            : kText1MiB;
    DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
    Paired(
        state, [&] { return ClientEcho(client, text); }, [&] { return RawEchoOf(text); });
}
BENCHMARK(PairedEcho)->Arg(1)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

// Both sides call through RawEcho, so the client work is alike and the difference lies in the
// server that answers. "Library" in the counters therefore means the library's server here, not
// its client.
void PairedDispatch(benchmark::State& state)
{
    Paired(
        state, [] { return RawEcho(kLibraryServerName) == "a string argument"; },
        [] { return RawEcho(kRawServerName) == "a string argument"; });
}
BENCHMARK(PairedDispatch)->UseRealTime();

// Takes the plain dbus-glib server as the baseline, which separates what the library adds from
// what dbus-glib itself costs over raw libdbus.
void PairedGlibDispatch(benchmark::State& state)
{
    Paired(
        state, [] { return RawEcho(kLibraryServerName) == "a string argument"; },
        [] { return RawEcho(kGlibServerName) == "a string argument"; });
}
BENCHMARK(PairedGlibDispatch)->UseRealTime();

void PairedServerReady(benchmark::State& state)
{
    // The extra names must be on the bus before timing starts, because both sides are measured
    // against that population.
    EnsureExtraNames(static_cast<int>(state.range(0)));
    DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
    Paired(
        state, [&] { return OneServerReady(client); }, [] { return OneRawListNames(); });
}
BENCHMARK(PairedServerReady)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

void PairedSignal(benchmark::State& state)
{
    vexanetsdk::dbus::DBusServer server("org.example.Bench.Signals", "/org/example/Bench/Signals", DBUS_BUS_SESSION);
    Paired(
        state, [&] { return OneServerSignal(server); }, [] { return OneRawSignal(); });
}
BENCHMARK(PairedSignal)->UseRealTime();

// ---- Memory of a client over many calls ---------------------------------------------------

void MeasureClientMemory(int calls, const char* path)
{
    DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
    long after = 0;
    // The first tenth is left out of the growth figure. With 100,000 calls, the first reading
    // comes just before call 10,000, so the two readings span the last 90,000. Below 10 calls the
    // warm-up is 0 and the reading comes before the first call.
    const int warmUp = calls / 10;
    for (int i = 0; i < calls; ++i) {
        if (i == warmUp)
            after = testsupport::StatusKiB("VmRSS:");
        std::string answer;
        client.NewMessage("Echo");
        client.Append(i % 2 == 0);
        client.Append("a string argument");
        client.SendMessage(true, -1);
        client.GetReply(answer);
    }
    // Written while the client still exists, so its memory is part of the final reading. VmHWM is
    // the peak of the whole process, and so includes the benchmarks that main ran earlier.
    std::ofstream out(path);
    out << "{\"calls\": " << calls << ", \"warm_up_calls\": " << warmUp << ", \"rss_after_warm_up_kib\": " << after
        << ", \"rss_at_end_kib\": " << testsupport::StatusKiB("VmRSS:")
        << ", \"peak_rss_kib\": " << testsupport::StatusKiB("VmHWM:") << "}\n";
}

// ---- The same calls written with plain libdbus: a connection of its own to the bus, which
// dbus-glib never sees, and no dispatch after the call, as a daemon without dbus-glib
// writes them. The library's paths are judged against these too.

DBusConnection* PlainConnection()
{
    // Opened on first use and then kept for the life of the process. A private connection isn't
    // the one that dbus_bus_get hands out, so main loop handlers attached to the shared connection
    // don't touch it. libdbus by default ends the process when a bus connection drops, and the
    // flag turns that off.
    static DBusConnection* connection = [] {
        DBusConnection* made = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
        if (made)
            dbus_connection_set_exit_on_disconnect(made, FALSE);
        return made;
    }();
    return connection;
}

// Returns a reply that the caller must release, or null on an error or time-out.
DBusMessage* PlainCall(const char* method, const char* argument, int timeout)
{
    DBusMessage* call = dbus_message_new_method_call(kRawServerName, kBenchPath, kBenchInterface, method);
    const dbus_bool_t flag = TRUE;
    // Echo takes a boolean before its string, while the other method called through here, Late,
    // takes the string alone.
    if (std::strcmp(method, "Echo") == 0)
        dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &flag, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
    else
        dbus_message_append_args(call, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(PlainConnection(), call, timeout, nullptr);
    dbus_message_unref(call);
    return reply;
}

// Takes over the reply and releases it, so it can wrap PlainCall directly. The comparison has to
// come before the release because `value` points into the message. A null reply counts as a wrong
// answer.
bool PlainAnswerIs(DBusMessage* reply, const char* expected)
{
    const char* value = nullptr;
    const bool ok = reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID) &&
                    std::strcmp(value, expected) == 0;
    if (reply)
        dbus_message_unref(reply);
    return ok;
}

ONE_CALL bool OnePlainRoundTrip()
{
    return PlainAnswerIs(PlainCall("Echo", "a string argument", -1), "a string argument");
}
ONE_CALL bool OnePlainLate() { return PlainAnswerIs(PlainCall("Late", "1000", kLateTimeout), "late"); }

ONE_CALL bool OnePlainNoReply()
{
    DBusMessage* call = dbus_message_new_method_call(kRawServerName, kBenchPath, kBenchInterface, "Echo");
    const char* text = "a string argument";
    const dbus_bool_t flag = TRUE;
    dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &flag, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    // Marks the call as wanting no answer, so a server that honours the flag sends none and
    // nothing has to be read back on this connection.
    dbus_message_set_no_reply(call, TRUE);
    const bool sent = dbus_connection_send(PlainConnection(), call, nullptr);
    dbus_connection_flush(PlainConnection());
    dbus_message_unref(call);
    return sent;
}

// Uses the same arguments as the round trip but passes false to SendMessage and never calls
// GetReply, so success means that the send was accepted, not that the server answered.
ONE_CALL bool OneClientNoReply(DBusClient& client)
{
    return client.NewMessage("Echo") == 0 && client.Append(true) == 0 && client.Append("a string argument") == 0 &&
           client.SendMessage(false, -1) == 0;
}

ONE_CALL bool OnePlainListNames()
{
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "ListNames");
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(PlainConnection(), call, -1, nullptr);
    dbus_message_unref(call);
    bool found = false;
    // Goes through the whole list without stopping at a match, so the work doesn't depend on where
    // the server's name stands in it.
    for (const std::string& name : RawStrings(reply))
        found = found || name == kRawServerName;
    if (reply)
        dbus_message_unref(reply);
    return found;
}

// Runs one path `calls` times outside Google Benchmark, for callgrind.
int CountPath(const std::string& path, int calls)
{
    // The client and the server are built for every path, used or not, and the lambdas below hold
    // references to them. They are declared before the map so that they outlive it.
    DBusClient client(kRawServerName, kBenchPath, kBenchInterface, DBUS_BUS_SESSION);
    vexanetsdk::dbus::DBusServer server("org.example.Bench.Signals", "/org/example/Bench/Signals", DBUS_BUS_SESSION);
    const std::map<std::string, std::function<bool()>> paths = {
        {"RawRoundTrip", [] { return OneRawRoundTrip(); }},
        {"ClientRoundTrip", [&] { return OneClientRoundTrip(client); }},
        {"RawEcho1B", [] { return OneRawEcho1B(); }},
        {"ClientEcho1B", [&] { return OneClientEcho1B(client); }},
        {"RawEcho1KiB", [] { return OneRawEcho1KiB(); }},
        {"ClientEcho1KiB", [&] { return OneClientEcho1KiB(client); }},
        {"RawEcho64KiB", [] { return OneRawEcho64KiB(); }},
        {"ClientEcho64KiB", [&] { return OneClientEcho64KiB(client); }},
        {"RawEcho1MiB", [] { return OneRawEcho1MiB(); }},
        {"ClientEcho1MiB", [&] { return OneClientEcho1MiB(client); }},
        {"RawList100", [] { return OneRawList100(); }},
        {"ClientList100", [&] { return OneClientList100(client); }},
        {"RawListNames", [] { return OneRawListNames(); }},
        {"ServerReady", [&] { return OneServerReady(client); }},
        {"RawSignal", [] { return OneRawSignal(); }},
        {"ServerSignal", [&] { return OneServerSignal(server); }},
        {"SdkLockCallUnlock", [] { return OneSdkLockCallUnlock(); }},
        {"SdkWrapper", [] { return OneSdkWrapper(); }},
        {"RawLate", [] { return OneRawLate(); }},
        {"ClientLate", [&] { return OneClientLate(client); }},
        {"ClientLateBesideLoop", [&] { return OneClientLateBesideLoop(client); }},
        {"RawLateBesideLoop", [] { return OneRawLateBesideLoop(); }},
        {"PlainRoundTrip", [] { return OnePlainRoundTrip(); }},
        {"PlainLate", [] { return OnePlainLate(); }},
        {"PlainNoReply", [] { return OnePlainNoReply(); }},
        {"ClientNoReply", [&] { return OneClientNoReply(client); }},
        {"PlainListNames", [] { return OnePlainListNames(); }},
    };
    const auto one = paths.find(path);
    // An unknown path returns 2, which tells a mistyped name apart from failed calls, which return
    // 1.
    if (one == paths.end()) {
        std::fprintf(stderr, "unknown path %s\n", path.c_str());
        return 2;
    }
    // Masks debug traces for the whole process, so that the SdkWrapper count leaves out writing
    // them to syslog.
    setlogmask(LOG_UPTO(LOG_INFO));
    int ok = 0;
    const bool late = path.find("Late") != std::string::npos;
    if (late && !(OneRawRoundTrip() && OneClientRoundTrip(client)))  // first-call costs, uncounted
        return 1;
    // rfind with position 0 tests for a prefix. The extra round trip makes PlainConnection open
    // its connection before the loop; the warm-up above goes through the shared connection and
    // wouldn't do that. PlainLate meets both conditions and gets both warm-ups.
    if (path.rfind("Plain", 0) == 0 && !OnePlainRoundTrip())
        return 1;
    if (path.find("BesideLoop") == std::string::npos) {
        for (int i = 0; i < calls; ++i)
            ok += one->second();
    } else {
        // The worker makes the calls while the main thread runs the loop. `ok` needs no atomic:
        // the worker alone changes it, and the main thread reads it after join.
        std::thread worker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop runs by then
            for (int i = 0; i < calls; ++i)
                ok += one->second();
            // Without this the main thread would stay in CountedLoop and never reach the join.
            server.QuitLoop();
        });
        CountedLoop(server);
        worker.join();
    }
    std::printf("%s: %d of %d calls succeeded\n", path.c_str(), ok, calls);
    return ok == calls ? 0 : 1;
}

// Makes `calls` calls to the server that owns `service`, then has it quit: the load for
// counting a server's dispatch, inside the server.
int DriveServer(const char* service, int calls)
{
    int ok = 0;
    for (int i = 0; i < calls; ++i)
        ok += RawEcho(service) == "a string argument";
    // Sent after the last Echo has returned, so no counted call is cut short. In the GObject
    // servers, bench_object_quit asks the loop to stop and then returns TRUE, which yields the
    // reply awaited here.
    DBusMessage* quit = dbus_message_new_method_call(service, kBenchPath, kBenchInterface, "Quit");
    DBusMessage* reply = RawCall(quit);
    if (reply)
        dbus_message_unref(reply);
    dbus_message_unref(quit);
    std::printf("%s: %d of %d calls succeeded\n", service, ok, calls);
    return ok == calls && reply ? 0 : 1;
}

}  // namespace

// Runs in one of four modes: counting one path, driving a server, measuring waits or, by default,
// the benchmarks followed by the memory run. The first three return before Google Benchmark is
// initialised. For example, "--count=RawEcho1B 500" runs that path 500 times.
int main(int argc, char** argv)
{
    vexastub_set_recording(0);
    if (argc == 3 && std::strncmp(argv[1], "--count=", 8) == 0)
        return CountPath(argv[1] + 8, std::atoi(argv[2]));
    if (argc == 3 && std::strncmp(argv[1], "--drive=", 8) == 0)
        return DriveServer(argv[1] + 8, std::atoi(argv[2]));
    // --waits=FILE [--quick] [--row=NAME]
    if (argc >= 2 && std::strncmp(argv[1], "--waits=", 8) == 0) {
        bool quick = false;
        const char* only = nullptr;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--quick") == 0)
                quick = true;
            else if (std::strncmp(argv[i], "--row=", 6) == 0)
                only = argv[i] + 6;
        }
        return MeasureWaits(argv[1] + 8, quick, only);
    }

    // Options of our own, before Google Benchmark's: --memory-calls=N --memory-out=FILE
    int memoryCalls = 100000;
    const char* memoryOut = "bench-memory.json";
    // Collects what isn't ours for Google Benchmark. The loop starts at 0 so that the program name
    // stays first, where Initialize expects it.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--memory-calls=", 15) == 0)
            memoryCalls = std::atoi(argv[i] + 15);
        else if (std::strncmp(argv[i], "--memory-out=", 13) == 0)
            memoryOut = argv[i] + 13;
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    // Initialize removes the flags it recognises and lowers the count to match, which is why it
    // gets the address of a variable.
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs in the same process after the benchmarks, so the absolute figures include memory they
    // left behind; the difference between the two readings is what shows the client's growth.
    MeasureClientMemory(memoryCalls, memoryOut);
    return 0;
}
