// SPDX-License-Identifier: MIT
// What a call that waits for a slow answer costs and holds up: the waiting thread sleeps
// (few context switches), a loop that starts gets the default context and runs the
// object's methods on its own thread, and another bus is read whole meanwhile. Each in a
// process of its own.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "scenario.h"
#include "server_object.h"
#include "under_valgrind.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "wait.h"

using vexanetsdk::dbus::DBusClient;
using Server = vexanetsdk::dbus::DBusServer;

namespace {

const char kPeerName[] = "org.example.IdleWait.Peer";
const char kServerName[] = "org.example.IdleWait";
const char kServerPath[] = "/org/example/IdleWait";

// Under qemu (the cross runs set its loader prefix) a thread's switches and a long answer's
// reading time are the emulator's, not the library's.
bool UnderEmulation() { return std::getenv("QEMU_LD_PREFIX") != nullptr; }

// The calling thread's voluntary context switches so far.
long VoluntarySwitches()
{
    std::ifstream status("/proc/thread-self/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// A call answered after delayMs, on bus.
int LateCall(DBusBusType bus, const char* delayMs, int timeout)
{
    DBusClient peer(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, bus);
    if (peer.NewMessage("Late") < 0 || peer.Append(delayMs) < 0 || peer.Append("1") < 0)
        return -1;
    return peer.SendMessage(true, timeout);
}

// The waiting thread's switches over a 3 s wait: 1 or 2 (its sleep, a look); a wait in 10 ms
// slices makes about 300, and a look every 400 ms 7.
TEST(IdleWaitChild, DISABLED_WaitingThreadSleeps)
{
    VEXA_CHILD_SCENARIO();
    const bool beside = std::getenv("VEXA_BESIDE_LOOP") && std::string(std::getenv("VEXA_BESIDE_LOOP")) == "1";
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    long switches = -1;
    int result = -1;
    std::thread worker([&] {
        if (beside)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop runs by then
        const long before = VoluntarySwitches();
        result = LateCall(DBUS_BUS_SESSION, "3000", 10000);
        switches = VoluntarySwitches() - before;
        if (beside)
            server.QuitLoop();
    });
    if (beside)
        server.StartLoop();
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_GE(switches, 0);
    std::printf("SWITCHES %ld\n", switches);
    EXPECT_LE(switches, 4) << "the waiting thread woke " << switches << " times";
    g_object_unref(object);
}

TEST(IdleWait, WaitingThreadSleeps)
{
    if (UnderEmulation())
        GTEST_SKIP() << "the switches are the emulator's";
    testsupport::Peer peer(kPeerName);
    for (const char* beside : {"0", "1"}) {
        SCOPED_TRACE(std::string("beside a loop: ") + beside);
        EXPECT_TRUE(
            testsupport::ScenarioPasses("IdleWaitChild.DISABLED_WaitingThreadSleeps", {{"VEXA_BESIDE_LOOP", beside}}));
    }
}

// The calling thread's CPU time so far, in ms.
long long ThreadCpuMs()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The CPU time of two 1.5 s waits, the first of which reads and the second sleeps, while
// another thread calls, and is answered, and builds a server (each wakes the waiting
// threads): a waiting thread reads for the others' calls and sleeps, it never spins on a
// wake-up it has not taken. Without a loop, and beside StartLoop on the main thread.
TEST(IdleWaitChild, DISABLED_WaitingThreadDoesNotSpin)
{
    VEXA_CHILD_SCENARIO();
    const bool beside = std::getenv("VEXA_BESIDE_LOOP") && std::string(std::getenv("VEXA_BESIDE_LOOP")) == "1";
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    constexpr int kWaiters = 2;
    std::atomic<int> waiting{0};
    long long cpuMs[kWaiters] = {-1, -1};
    int results[kWaiters] = {-1, -1};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&, i] {
            // The loop runs by then, and the first waits.
            std::this_thread::sleep_for(std::chrono::milliseconds((beside ? 200 : 0) + 100 * i));
            ++waiting;
            const long long before = ThreadCpuMs();
            results[i] = LateCall(DBUS_BUS_SESSION, "1500", 10000);
            cpuMs[i] = ThreadCpuMs() - before;
        });
    std::thread other([&] {
        EXPECT_TRUE(testsupport::WaitUntil([&] { return waiting.load() == kWaiters; }, std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both wait by then
        for (int call = 0; call < 5; ++call)
            EXPECT_EQ(LateCall(DBUS_BUS_SESSION, "10", 5000), 0);
        Server second("org.example.IdleWait.Second", "/org/example/IdleWait/Second", DBUS_BUS_SESSION);
        GObject* secondObject = NewServerTestObject();
        EXPECT_TRUE(second.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), secondObject));
        for (int call = 0; call < 5; ++call)
            EXPECT_EQ(LateCall(DBUS_BUS_SESSION, "10", 5000), 0);
        for (std::thread& waiter : waiters)
            waiter.join();
        g_object_unref(secondObject);
        if (beside)
            server.QuitLoop();
    });
    if (beside)
        server.StartLoop();
    other.join();
    for (int i = 0; i < kWaiters; ++i) {
        std::printf("RESULT %d, CPU %lld ms\n", results[i], cpuMs[i]);
        EXPECT_EQ(results[i], 0) << "waiter " << i;
        EXPECT_GE(cpuMs[i], 0) << "waiter " << i;
        // A spin takes the whole 1.5 s; the reads take a few ms, the emulator's some more.
        EXPECT_LT(cpuMs[i], UnderEmulation() ? 750 : 300) << "waiter " << i << " spun";
    }
    g_object_unref(object);
}

TEST(IdleWait, WaitingThreadDoesNotSpin)
{
    testsupport::Peer peer(kPeerName);
    for (const char* beside : {"0", "1"}) {
        SCOPED_TRACE(std::string("beside a loop: ") + beside);
        EXPECT_TRUE(testsupport::ScenarioPasses("IdleWaitChild.DISABLED_WaitingThreadDoesNotSpin",
                                                {{"VEXA_BESIDE_LOOP", beside}}));
    }
}

// A worker makes back-to-back calls answered in 400 ms; the main thread runs StartLoop in
// rounds, each ended by the object's Quit, which a gdbus call makes: the loop gets the
// default context at once and the methods run on its thread.
TEST(IdleWaitChild, DISABLED_LoopBesideAWaitingWorker)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread worker([&] {
        while (!stop)
            answered += LateCall(DBUS_BUS_SESSION, "400", 5000) == 0;
    });
    const auto self = static_cast<unsigned long>(pthread_self());
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the worker waits now
        std::thread quitter([] {
            EXPECT_EQ(
                testsupport::RunCommand({"/usr/bin/gdbus", "call", "--session", "--dest", kServerName, "--object-path",
                                         kServerPath, "--timeout", "5", "--method", "org.example.ServerTest.Quit"})
                    .code,
                0);
        });
        const auto start = std::chrono::steady_clock::now();
        server.StartLoop();
        const auto ran = std::chrono::steady_clock::now() - start;
        quitter.join();
        EXPECT_EQ(TheServerTestState().lastHandlerThread, self) << "round " << round << ": Quit ran off the loop";
        EXPECT_LT(ran, std::chrono::seconds(4)) << "round " << round;
    }
    stop = true;
    worker.join();
    EXPECT_GT(answered, 0);
    g_object_unref(object);
}

TEST(IdleWait, LoopBesideAWaitingWorkerRunsMethodsOnItsThread)
{
    testsupport::Peer peer(kPeerName);
    EXPECT_TRUE(testsupport::ScenarioPasses("IdleWaitChild.DISABLED_LoopBesideAWaitingWorker"));
}

// The loop's thread is busy for 3 s in a callback of its own (no D-Bus dispatch) while two
// workers make calls answered at once: their answers reach them without the loop.
TEST(IdleWaitChild, DISABLED_AnswersBesideABusyLoop)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    g_timeout_add(
        200,
        [](gpointer) -> gboolean {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            return G_SOURCE_REMOVE;
        },
        nullptr);
    std::atomic<long long> longestMs{0};
    const auto calls = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the loop is busy by then
        for (int call = 0; call < 3; ++call) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(LateCall(DBUS_BUS_SESSION, "0", 10000), 0);
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            for (long long seen = longestMs; ms > seen && !longestMs.compare_exchange_weak(seen, ms);) {
            }
        }
    };
    std::thread coordinator([&] {
        std::thread first(calls), second(calls);
        first.join();
        second.join();
        server.QuitLoop();
    });
    server.StartLoop();
    coordinator.join();
    std::printf("LONGEST %lld ms\n", longestMs.load());
    EXPECT_LT(longestMs.load(), 1000) << "a call waited for the busy loop";
    g_object_unref(object);
}

TEST(IdleWait, AnswersBesideABusyLoopReachTheirCallers)
{
    testsupport::Peer peer(kPeerName);
    EXPECT_TRUE(testsupport::ScenarioPasses("IdleWaitChild.DISABLED_AnswersBesideABusyLoop"));
}

// What keeps the loop's thread busy for 2 s while workers call: a D-Bus handler that
// sleeps, a handler that makes a blocking call through the library, a plain GLib callback
// after a unicast signal to the process (a message only the loop may dispatch, before the
// answers), and the same callback without the signal. The loop is the daemon's own.
struct BusyLoop {
    const char* kind;
    bool handler;  // the loop is busy in the object's Do handler, else in a callback of its own
    bool nested;   // the handler makes a blocking call of 2 s through the library
    bool signal;   // a unicast signal comes to the process before the answers
    // Answers are returned within their time-outs; else once the loop is free: libdbus
    // holds its dispatch while a handler runs, and a message only the loop may dispatch
    // stands before them.
    bool inTime;
};
const BusyLoop kBusyLoops[] = {
    {"handler", true, false, false, false},
    {"nested", true, true, false, false},
    {"callback-after-signal", false, false, true, false},
    {"callback", false, false, false, true},
};

const BusyLoop& BusyLoopOf(const char* kind)
{
    for (const BusyLoop& busy : kBusyLoops)
        if (std::string(kind) == busy.kind)
            return busy;
    return kBusyLoops[0];
}

long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// While the loop's thread is busy for 2 s, 4 workers make calls answered at once and calls
// never answered, each with a 200 ms time-out: every answer that comes is returned, within
// its time-out where the library can take it, else once the loop is free (never lost to
// the time-out), and every call without one fails at its time-out, not when the loop is
// free again.
TEST(IdleWaitChild, DISABLED_CallsBesideABusyLoop)
{
    VEXA_CHILD_SCENARIO();
    const BusyLoop& busy = BusyLoopOf(std::getenv("VEXA_BUSY_LOOP"));
    constexpr int kWorkers = 4;
    constexpr int kCallsEach = 3;
    // Under emulation a round trip alone can take longer than 200 ms.
    const int kTimeoutMs = UnderEmulation() ? 1500 : 200;
    const int kLateMs = UnderEmulation() ? 1000 : 150;
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    static std::atomic<bool> loopBusy{false};
    static std::atomic<int> nestedResult{1};
    static bool nested = false;
    nested = busy.nested;
    TheServerTestState().onDo = [] {
        loopBusy = true;
        if (nested)
            nestedResult = LateCall(DBUS_BUS_SESSION, "2000", 5000);
        else
            std::this_thread::sleep_for(std::chrono::seconds(2));
    };
    if (!busy.handler)
        g_timeout_add(
            300,
            [](gpointer) -> gboolean {
                loopBusy = true;
                std::this_thread::sleep_for(std::chrono::seconds(2));
                return G_SOURCE_REMOVE;
            },
            nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::atomic<int> answered{0}, answeredLate{0}, unansweredLate{0}, unansweredAnswered{0};
    std::atomic<long long> slowestAnswerMs{0}, slowestFailureMs{0};
    const auto record = [](std::atomic<long long>& slowest, long long ms) {
        for (long long seen = slowest; ms > seen && !slowest.compare_exchange_weak(seen, ms);) {
        }
    };
    static std::atomic<bool> loopRuns{false};
    g_idle_add(
        [](gpointer) -> gboolean {
            loopRuns = true;
            return G_SOURCE_REMOVE;
        },
        nullptr);
    std::thread coordinator([&] {
        // A call beside the running loop first, as a daemon's workers make from its start:
        // the first wait beside a loop puts the library's watch on its dispatch.
        EXPECT_TRUE(testsupport::WaitUntil([] { return loopRuns.load(); }, std::chrono::seconds(10),
                                           std::chrono::milliseconds(1)));
        EXPECT_EQ(LateCall(DBUS_BUS_SESSION, "0", 5000), 0);
        std::thread caller;
        if (busy.handler)
            caller = std::thread([] {
                testsupport::RunCommand({"/usr/bin/gdbus", "call", "--session", "--dest", kServerName, "--object-path",
                                         kServerPath, "--timeout", "10", "--method", "org.example.ServerTest.Do"});
            });
        EXPECT_TRUE(testsupport::WaitUntil([] { return loopBusy.load(); }, std::chrono::seconds(10),
                                           std::chrono::milliseconds(5)));
        if (busy.signal) {
            EXPECT_EQ(testsupport::GdbusCall(
                          kPeerName, "EmitWith",
                          {server.GetConnectionName(), "/org/example/Other", "org.example.Other", "Tick", ""}),
                      0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<std::thread> workers;
        for (int i = 0; i < kWorkers; ++i)
            workers.emplace_back([&] {
                for (int call = 0; call < kCallsEach; ++call) {
                    auto start = std::chrono::steady_clock::now();
                    const int echo = LateCall(DBUS_BUS_SESSION, "0", kTimeoutMs);
                    record(slowestAnswerMs, MsSince(start));
                    (echo == 0 ? answered : answeredLate)++;
                    DBusClient peer(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
                    start = std::chrono::steady_clock::now();
                    const int never = peer.NewMessage("Hang") == 0 ? peer.SendMessage(true, kTimeoutMs) : 0;
                    const long long took = MsSince(start);
                    record(slowestFailureMs, took);
                    unansweredAnswered += never == 0;
                    unansweredLate += took > kTimeoutMs + kLateMs;
                }
            });
        for (std::thread& worker : workers)
            worker.join();
        if (caller.joinable())
            caller.join();
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    coordinator.join();
    g_main_loop_unref(loop);
    std::printf("%s: answered %d of %d, slowest %lld ms; unanswered late %d, slowest %lld ms\n", busy.kind,
                answered.load(), kWorkers * kCallsEach, slowestAnswerMs.load(), unansweredLate.load(),
                slowestFailureMs.load());
    EXPECT_EQ(answered.load(), kWorkers * kCallsEach) << "answers that came were not returned";
    // The loop is free again 1.9 s after the workers' first calls.
    EXPECT_LE(slowestAnswerMs.load(), busy.inTime ? kTimeoutMs + kLateMs : 1900 + kTimeoutMs + kLateMs)
        << "an answer outlived its time-out, or the busy loop";
    EXPECT_EQ(unansweredAnswered.load(), 0);
    EXPECT_EQ(unansweredLate.load(), 0) << "a call without an answer outlived its time-out";
    if (busy.nested)
        EXPECT_EQ(nestedResult.load(), 0) << "the handler's own call";
    g_object_unref(object);
}

TEST(IdleWait, AnswersBesideABusyLoopAreReturnedInTimeOrOnceItIsFree)
{
    testsupport::Peer peer(kPeerName);
    for (const BusyLoop& busy : kBusyLoops) {
        SCOPED_TRACE(busy.kind);
        EXPECT_TRUE(testsupport::ScenarioPasses("IdleWaitChild.DISABLED_CallsBesideABusyLoop",
                                                {{"VEXA_BUSY_LOOP", busy.kind}}));
    }
}

// A worker's answer comes while the loop's thread runs a handler for 1.5 s: libdbus holds
// its dispatch meanwhile, so the answer is taken off the queue when the handler ends; the
// call then returns it, though its 1000 ms time-out has passed.
TEST(IdleWaitChild, DISABLED_AnswerDuringAHandler)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    static std::atomic<bool> handlerRuns{false};
    TheServerTestState().onDo = [] {
        handlerRuns = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    };
    int result = 1;
    long long tookMs = 0;
    std::thread worker([&] {
        std::thread caller([] {
            testsupport::RunCommand({"/usr/bin/gdbus", "call", "--session", "--dest", kServerName, "--object-path",
                                     kServerPath, "--timeout", "10", "--method", "org.example.ServerTest.Do"});
        });
        EXPECT_TRUE(testsupport::WaitUntil([] { return handlerRuns.load(); }, std::chrono::seconds(10),
                                           std::chrono::milliseconds(5)));
        const auto start = std::chrono::steady_clock::now();
        result = LateCall(DBUS_BUS_SESSION, "0", 1000);
        tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        caller.join();
        server.QuitLoop();
    });
    server.StartLoop();
    worker.join();
    std::printf("RESULT %d after %lld ms\n", result, tookMs);
    EXPECT_EQ(result, 0);
    EXPECT_LT(tookMs, 1500 + 500) << "the call outlived the handler";
    g_object_unref(object);
}

TEST(IdleWait, AnswerThatComesDuringAHandlerIsReturnedWhenItEnds)
{
    testsupport::Peer peer(kPeerName);
    EXPECT_TRUE(testsupport::ScenarioPasses("IdleWaitChild.DISABLED_AnswerDuringAHandler"));
}

// A call of 4 MiB, too long for the socket to take in one write, goes out whole and is
// answered: without a loop, beside StartLoop on the main thread while a worker waits, and
// inside the loop, from a callback on its own thread.
struct LongCall {
    Server* server;
    int result;
    long long tookMs;
};

void MakeLongCall(LongCall& call)
{
    const std::string text(4 * 1024 * 1024, 'l');
    DBusClient peer(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    const long long start = testsupport::NowMs();
    if (peer.NewMessage("Echo") == 0 && peer.Append(text) == 0)
        call.result = peer.SendMessage(true, 10000);
    call.tookMs = testsupport::NowMs() - start;
}

TEST(IdleWaitChild, DISABLED_LongCallGoesOutWhole)
{
    VEXA_CHILD_SCENARIO();
    const std::string where = std::getenv("VEXA_BESIDE_LOOP") ? std::getenv("VEXA_BESIDE_LOOP") : "";
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    LongCall call = {&server, -1, 0};
    if (where == "inside") {
        g_timeout_add(
            200,
            [](gpointer data) -> gboolean {
                auto* inside = static_cast<LongCall*>(data);
                MakeLongCall(*inside);
                inside->server->QuitLoop();
                return G_SOURCE_REMOVE;
            },
            &call);
        server.StartLoop();
    } else {
        const bool beside = where == "1";
        std::thread worker([&] {
            if (beside)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop runs by then
            MakeLongCall(call);
            if (beside)
                server.QuitLoop();
        });
        if (beside)
            server.StartLoop();
        worker.join();
    }
    std::printf("RESULT %d after %lld ms\n", call.result, call.tookMs);
    EXPECT_EQ(call.result, 0);
    EXPECT_LT(call.tookMs, UnderEmulation() ? 9000 : 3000) << "the call went out late";
}

TEST(IdleWait, LongCallGoesOutWhole)
{
    testsupport::Peer peer(kPeerName);
    for (const char* beside : {"0", "1", "inside"}) {
        SCOPED_TRACE(std::string("beside a loop: ") + beside);
        EXPECT_TRUE(
            testsupport::ScenarioPasses("IdleWaitChild.DISABLED_LongCallGoesOutWhole", {{"VEXA_BESIDE_LOOP", beside}}));
    }
}

// The SDK's exec starts programs: the wake-up descriptors a waiting call leaves behind (the
// shared one, and the waiting thread's own) are closed in them. A worker and the main
// thread each wait once, then a program lists the descriptors it was given.
TEST(IdleWaitChild, DISABLED_WakeDescriptorsAreNotInherited)
{
    VEXA_CHILD_SCENARIO();
    std::thread worker([] { EXPECT_EQ(LateCall(DBUS_BUS_SESSION, "50", 5000), 0); });
    EXPECT_EQ(LateCall(DBUS_BUS_SESSION, "0", 5000), 0);
    worker.join();
    const testsupport::CommandResult listing = testsupport::RunCommand({"/bin/ls", "-l", "/proc/self/fd/"});
    EXPECT_EQ(listing.code, 0);
    EXPECT_EQ(listing.output.find("eventfd"), std::string::npos) << listing.output;
}

TEST(IdleWait, WakeDescriptorsAreNotInheritedByProgramsTheProcessStarts)
{
    testsupport::Peer peer(kPeerName);
    EXPECT_TRUE(testsupport::ScenarioPasses("IdleWaitChild.DISABLED_WakeDescriptorsAreNotInherited"));
}

// While a thread waits on the session bus, a long answer on the system bus is read whole.
TEST(IdleWaitChild, DISABLED_OtherBusReadWhole)
{
    VEXA_CHILD_SCENARIO();
    std::thread waiter([] { EXPECT_EQ(LateCall(DBUS_BUS_SESSION, "3000", 10000), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    DBusClient list(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SYSTEM);
    ASSERT_EQ(list.NewMessage("ManyStrings"), 0);
    ASSERT_EQ(list.Append("80000"), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(list.SendMessage(true, 2500), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    std::vector<std::string> names;
    EXPECT_EQ(list.GetReply(names), 0);
    EXPECT_EQ(names.size(), 80000u);
    std::printf("TOOK %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    waiter.join();
}

// The serial that the next message sent on connection gets.
dbus_uint32_t NextSerial(DBusConnection* connection)
{
    DBusMessage* signal = dbus_message_new_signal("/org/example/IdleWait", "org.example.IdleWait", "Pad");
    dbus_uint32_t serial = 0;
    dbus_connection_send(connection, signal, &serial);
    dbus_message_unref(signal);
    return serial + 1;
}

// Beside StartLoop, busy meanwhile in a callback of its own, a worker's call on the session
// bus and another's on the system bus wait with the same serial: each gets the answer that
// came on its own bus, when it comes.
TEST(IdleWaitChild, DISABLED_SameSerialOnTwoBuses)
{
    VEXA_CHILD_SCENARIO();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    g_timeout_add(
        300,
        [](gpointer) -> gboolean {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            return G_SOURCE_REMOVE;
        },
        nullptr);
    DBusClient session(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    DBusClient system(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SYSTEM);
    struct Call {
        DBusClient& client;
        const char* delayMs;
        const char* size;
        int result;
        std::string value;
        long long tookMs;
    } calls[] = {{session, "300", "3", -1, "", 0}, {system, "600", "6", -1, "", 0}};
    for (Call& call : calls) {
        ASSERT_EQ(call.client.NewMessage("Late"), 0);
        ASSERT_EQ(call.client.Append(call.delayMs), 0);
        ASSERT_EQ(call.client.Append(call.size), 0);
    }
    std::thread workers([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop runs by then
        DBusConnection* sessionBus = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
        DBusConnection* systemBus = dbus_bus_get(DBUS_BUS_SYSTEM, nullptr);
        // The two calls' serials made equal with signals of no interest on the bus behind.
        dbus_uint32_t onSession = NextSerial(sessionBus), onSystem = NextSerial(systemBus);
        for (; onSession < onSystem; ++onSession)
            NextSerial(sessionBus);
        for (; onSystem < onSession; ++onSystem)
            NextSerial(systemBus);
        dbus_connection_unref(sessionBus);
        dbus_connection_unref(systemBus);
        std::vector<std::thread> threads;
        for (Call& call : calls) {
            threads.emplace_back([&call] {
                const long long start = testsupport::NowMs();
                call.result = call.client.SendMessage(true, 3000);
                call.tookMs = testsupport::NowMs() - start;
                if (call.result == 0)
                    call.client.GetReply(call.value);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first reads by then
        }
        for (std::thread& thread : threads)
            thread.join();
        server.QuitLoop();
    });
    server.StartLoop();
    workers.join();
    for (const Call& call : calls) {
        SCOPED_TRACE(std::string("answered after ") + call.delayMs + " ms");
        std::printf("RESULT %d (%s) after %lld ms\n", call.result, call.value.c_str(), call.tookMs);
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.value, std::string(std::atoi(call.size), 'y'));
        EXPECT_GE(call.tookMs, std::atoi(call.delayMs));
        EXPECT_LT(call.tookMs, std::atoi(call.delayMs) + (UnderEmulation() ? 1500 : 500));
    }
}

TEST(IdleWait, AnswersWithTheSameSerialOnTwoBusesReachTheirOwnCalls)
{
    testsupport::Peer session(kPeerName);
    testsupport::Peer system(kPeerName, "system");
    EXPECT_TRUE(testsupport::ScenarioPasses("IdleWaitChild.DISABLED_SameSerialOnTwoBuses"));
}

// Beside StartLoop, a worker waits on the system bus and so reads there; another makes
// calls on the session bus, which the loop reads and completes: each returns when its answer
// comes, woken by the completion (a call that the loop completes after the thread's last
// look is seen only so). Twelve calls, since most find their call completed already. A
// third worker waits 1.5 s on the session bus meanwhile: the others' completions do not
// wake it.
TEST(IdleWaitChild, DISABLED_LoopCompletesACallBesideAReaderOnTheOtherBus)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kCalls = 12;
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    int readerResult = -1, sleeperResult = -1;
    long sleeperSwitches = -1;
    std::vector<int> results(kCalls, -1);
    std::vector<long long> tookMs(kCalls, 0);
    std::thread workers([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop runs by then
        std::thread reader([&] { readerResult = LateCall(DBUS_BUS_SYSTEM, "2000", 5000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it reads by then
        std::thread sleeper([&] {
            const long before = VoluntarySwitches();
            sleeperResult = LateCall(DBUS_BUS_SESSION, "1500", 5000);
            sleeperSwitches = VoluntarySwitches() - before;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // it sleeps by then
        for (int call = 0; call < kCalls; ++call) {
            const long long start = testsupport::NowMs();
            results[call] = LateCall(DBUS_BUS_SESSION, "100", 5000);
            tookMs[call] = testsupport::NowMs() - start;
        }
        sleeper.join();
        reader.join();
        server.QuitLoop();
    });
    server.StartLoop();
    workers.join();
    EXPECT_EQ(readerResult, 0);
    EXPECT_EQ(sleeperResult, 0);
    for (int call = 0; call < kCalls; ++call) {
        std::printf("RESULT %d after %lld ms\n", results[call], tookMs[call]);
        EXPECT_EQ(results[call], 0) << "call " << call;
        EXPECT_LT(tookMs[call], 100 + (UnderEmulation() ? 1500 : 300)) << "call " << call << " slept past its answer";
    }
    std::printf("SWITCHES of the sleeper %ld\n", sleeperSwitches);
    EXPECT_GE(sleeperSwitches, 0);
    if (!UnderEmulation())
        EXPECT_LE(sleeperSwitches, kCalls / 2) << "the others' completions woke the sleeper";
}

TEST(IdleWait, LoopCompletesACallBesideAReaderOnTheOtherBus)
{
    testsupport::Peer session(kPeerName);
    testsupport::Peer system(kPeerName, "system");
    EXPECT_TRUE(
        testsupport::PassesInFreshProcesses("IdleWaitChild.DISABLED_LoopCompletesACallBesideAReaderOnTheOtherBus", 2));
}

// Beside StartLoop a worker waits on the session bus, and so reads there, and another waits
// on the system bus; the loop ends at 300 ms, before the system bus's answer comes: the
// waiting calls are told, and that answer is read when it comes, not once the session
// bus's is in.
TEST(IdleWaitChild, DISABLED_LoopEndsBeforeAnAnswerOnTheOtherBus)
{
    VEXA_CHILD_SCENARIO();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    int readerResult = -1, result = -1;
    long long tookMs = 0;
    std::thread workers([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the loop runs by then
        std::thread reader([&] { readerResult = LateCall(DBUS_BUS_SESSION, "1500", 5000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it reads by then
        std::thread other([&] {
            const long long start = testsupport::NowMs();
            result = LateCall(DBUS_BUS_SYSTEM, "500", 5000);
            tookMs = testsupport::NowMs() - start;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.QuitLoop();
        other.join();
        reader.join();
    });
    server.StartLoop();
    workers.join();
    std::printf("RESULT %d after %lld ms; the reader's %d\n", result, tookMs, readerResult);
    EXPECT_EQ(readerResult, 0);
    EXPECT_EQ(result, 0);
    EXPECT_LT(tookMs, 500 + (UnderEmulation() ? 1500 : 400)) << "the answer waited for the other bus's";
}

TEST(IdleWait, LoopThatEndsIsAnnouncedToCallsOnTheOtherBus)
{
    testsupport::Peer session(kPeerName);
    testsupport::Peer system(kPeerName, "system");
    EXPECT_TRUE(testsupport::ScenarioPasses("IdleWaitChild.DISABLED_LoopEndsBeforeAnAnswerOnTheOtherBus"));
}

// A callback on StartLoop's thread makes eight calls answered after 100 ms while a worker
// beside the loop waits on the same connection, and so reads it too: whichever thread reads
// an answer, the loop's thread returns it when it comes.
TEST(IdleWaitChild, DISABLED_CallsInsideTheLoopBesideAReader)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kCalls = 8;
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    static std::vector<int> results(kCalls, -1);
    static std::vector<long long> tookMs(kCalls, 0);
    int readerResult = -1;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the loop runs by then
        readerResult = LateCall(DBUS_BUS_SESSION, "2000", 5000);
        server.QuitLoop();
    });
    g_timeout_add(
        300,
        [](gpointer) -> gboolean {
            for (int call = 0; call < kCalls; ++call) {
                const long long start = testsupport::NowMs();
                results[call] = LateCall(DBUS_BUS_SESSION, "100", 5000);
                tookMs[call] = testsupport::NowMs() - start;
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
    server.StartLoop();
    reader.join();
    EXPECT_EQ(readerResult, 0);
    for (int call = 0; call < kCalls; ++call) {
        std::printf("RESULT %d after %lld ms\n", results[call], tookMs[call]);
        EXPECT_EQ(results[call], 0) << "call " << call;
        EXPECT_LT(tookMs[call], 100 + (UnderEmulation() ? 1500 : 300)) << "call " << call << " slept past its answer";
    }
}

TEST(IdleWait, CallsInsideTheLoopBesideAReaderReturnWhenAnswered)
{
    testsupport::Peer peer(kPeerName);
    EXPECT_TRUE(testsupport::PassesInFreshProcesses("IdleWaitChild.DISABLED_CallsInsideTheLoopBesideAReader", 2));
}

TEST(IdleWait, OtherBusIsReadWholeBesideAWait)
{
    if (UnderEmulation())
        GTEST_SKIP() << "reading 1.2 MB takes the emulator longer than the call's time-out";
    testsupport::Peer session(kPeerName);
    testsupport::Peer system(kPeerName, "system");
    EXPECT_TRUE(testsupport::ScenarioPasses("IdleWaitChild.DISABLED_OtherBusReadWhole"));
}

}  // namespace
