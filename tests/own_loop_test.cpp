// SPDX-License-Identifier: MIT
// Calls made beside a main loop that the daemon runs itself (not StartLoop), which the
// library is never told about: a loop that quits and runs again every few ms, and a loop
// that ends while a call waits and a signal comes before the call's answer. Each in a
// process of its own.
#include <dbus/dbus.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "scenario.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "wait.h"

using vexanetsdk::dbus::DBusClient;

namespace {

const char kPeerName[] = "org.example.OwnLoop.Peer";

// Under qemu (the cross runs set its loader prefix) a call's time is the emulator's.
bool UnderEmulation() { return std::getenv("QEMU_LD_PREFIX") != nullptr; }

// An answer from the peer after delayMs; the call's result.
int LateCall(const char* delayMs, int timeout)
{
    DBusClient peer(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    if (peer.NewMessage("Late") < 0 || peer.Append(delayMs) < 0 || peer.Append("1") < 0)
        return -1;
    return peer.SendMessage(true, timeout);
}

gboolean QuitLoop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// The main thread runs a loop of its own for 0-4 ms, quits it, and runs it again 0-4 ms
// later, while workers call in a loop: a call answered at once never takes long, whoever
// (loop or waiting thread) reads its answer.
TEST(OwnLoopChild, DISABLED_LoopRestartedEveryFewMs)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kWorkers = 1;
    const long long runUntil = testsupport::NowMs() + 6000;
    std::atomic<int> working{kWorkers};
    std::atomic<long long> slowestMs{0};
    std::atomic<int> calls{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&] {
            while (testsupport::NowMs() < runUntil) {
                const long long start = testsupport::NowMs();
                if (LateCall("0", 10000) != 0)
                    ++failed;
                const long long took = testsupport::NowMs() - start;
                for (long long seen = slowestMs; took > seen && !slowestMs.compare_exchange_weak(seen, took);) {
                }
                ++calls;
            }
            --working;
        });
    std::mt19937 random(42);
    std::uniform_int_distribution<int> ms(0, 4);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    while (working > 0) {
        g_timeout_add(ms(random), QuitLoop, loop);
        g_main_loop_run(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms(random)));
    }
    g_main_loop_unref(loop);
    for (auto& worker : workers)
        worker.join();
    std::printf("CALLS %d, slowest %lld ms\n", calls.load(), slowestMs.load());
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(calls.load(), 100);
    EXPECT_LT(slowestMs.load(), UnderEmulation() ? 2000 : 250) << "a call slept past its answer, which the loop read";
}

TEST(OwnLoop, ACallBesideALoopRestartedEveryFewMsIsNeverSlow)
{
    testsupport::Peer peer(kPeerName);
    EXPECT_TRUE(testsupport::PassesInFreshProcesses("OwnLoopChild.DISABLED_LoopRestartedEveryFewMs", 2));
}

// A call waits while the daemon's own loop runs; the loop ends, then a unicast signal comes
// to the process, then the call's answer: nobody dispatches the signal now, and the call
// still gets its answer when it comes, not a "no reply" at its time-out.
TEST(OwnLoopChild, DISABLED_LoopEndsThenASignalComesBeforeTheAnswer)
{
    VEXA_CHILD_SCENARIO();
    DBusConnection* own = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
    ASSERT_NE(own, nullptr);
    const std::string uniqueName = dbus_bus_get_unique_name(own);
    int result = 1;
    long long tookMs = 0;
    std::thread worker([&] {
        const long long start = testsupport::NowMs();
        result = LateCall("800", 4000);
        tookMs = testsupport::NowMs() - start;
    });
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(200, QuitLoop, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(testsupport::GdbusCall(kPeerName, "EmitWith",
                                     {uniqueName, "/org/example/Other", "org.example.Other", "Tick", ""}),
              0);
    worker.join();
    dbus_connection_unref(own);
    std::printf("RESULT %d after %lld ms\n", result, tookMs);
    EXPECT_EQ(result, 0);
    EXPECT_LT(tookMs, 800 + (UnderEmulation() ? 1500 : 400)) << "the answer waited behind the signal";
}

TEST(OwnLoop, AnAnswerBehindASignalIsTakenOnceTheLoopHasEnded)
{
    testsupport::Peer peer(kPeerName);
    EXPECT_TRUE(
        testsupport::PassesInFreshProcesses("OwnLoopChild.DISABLED_LoopEndsThenASignalComesBeforeTheAnswer", 3));
}

// The daemon's own loop is busy in a callback while a unicast signal and then a worker's
// answer come, and ends when the callback returns, the signal still queued before the
// answer: the worker sees soon that nobody dispatches any more, and takes its answer.
TEST(OwnLoopChild, DISABLED_LoopEndsBusyWithASignalBeforeTheAnswer)
{
    VEXA_CHILD_SCENARIO();
    DBusConnection* own = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
    ASSERT_NE(own, nullptr);
    const std::string uniqueName = dbus_bus_get_unique_name(own);
    static GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int result = 1;
    long long tookMs = 0;
    long long loopEndedMs = 0;
    const long long start = testsupport::NowMs();
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the loop runs by then
        result = LateCall("300", 4000);
        tookMs = testsupport::NowMs() - start;
    });
    // Busy from 100 ms to 900 ms; the signal comes at about 200 ms, the answer at 350 ms.
    g_timeout_add(
        100,
        [](gpointer) -> gboolean {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            g_main_loop_quit(loop);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(testsupport::GdbusCall(kPeerName, "EmitWith",
                                         {uniqueName, "/org/example/Other", "org.example.Other", "Tick", ""}),
                  0);
    });
    g_main_loop_run(loop);
    loopEndedMs = testsupport::NowMs() - start;
    signaller.join();
    worker.join();
    g_main_loop_unref(loop);
    dbus_connection_unref(own);
    std::printf("RESULT %d after %lld ms, the loop ended after %lld ms\n", result, tookMs, loopEndedMs);
    EXPECT_EQ(result, 0);
    EXPECT_LT(tookMs, loopEndedMs + (UnderEmulation() ? 1500 : 300)) << "the answer waited behind the signal";
}

TEST(OwnLoop, AnAnswerBehindASignalIsTakenOnceABusyLoopHasEnded)
{
    testsupport::Peer peer(kPeerName);
    EXPECT_TRUE(testsupport::PassesInFreshProcesses("OwnLoopChild.DISABLED_LoopEndsBusyWithASignalBeforeTheAnswer", 2));
}

}  // namespace

namespace {

// A worker beside StartLoop calls a method answered after 150 ms with a 100 ms time-out, again
// and again, as a daemon with a short time-out against a slow peer does: every call fails
// at its time-out; none returns its answer late, nor the late answer of the call before.
TEST(OwnLoopChild, DISABLED_ShortTimeOutsBesideStartLoop)
{
    VEXA_CHILD_SCENARIO();
    vexanetsdk::dbus::DBusServer server("org.example.OwnLoop.Server", "/org/example/OwnLoop/Server", DBUS_BUS_SESSION);
    std::atomic<int> answered{0};
    std::atomic<long long> slowestMs{0};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop runs by then
        for (int call = 0; call < 30; ++call) {
            const long long start = testsupport::NowMs();
            answered += LateCall("150", 100) == 0;
            const long long took = testsupport::NowMs() - start;
            for (long long seen = slowestMs; took > seen && !slowestMs.compare_exchange_weak(seen, took);) {
            }
        }
        server.QuitLoop();
    });
    server.StartLoop();
    worker.join();
    std::printf("ANSWERED %d of 30, slowest %lld ms\n", answered.load(), slowestMs.load());
    EXPECT_EQ(answered.load(), 0) << "a call returned an answer after its time-out";
    EXPECT_LT(slowestMs.load(), UnderEmulation() ? 1500 : 140);
}

TEST(OwnLoop, ShortTimeOutsBesideStartLoopFailAtTheirTimeOut)
{
    testsupport::Peer peer(kPeerName);
    EXPECT_TRUE(testsupport::PassesInFreshProcesses("OwnLoopChild.DISABLED_ShortTimeOutsBesideStartLoop", 2));
}

// Workers beside StartLoop call a peer that answers each call twice, back to back (an error or
// a return of "first", then a return of "second"): each call returns its first answer. The
// loop may complete a call with the first answer while a worker beside it reads and takes the
// answers at the head of the queue; before, the worker then handed the call the second one,
// which it returned (the hostile-peer fuzzer's tightened check: 1 round in 20 to 50).
TEST(OwnLoopChild, DISABLED_AnswersTwiceBesideStartLoop)
{
    VEXA_CHILD_SCENARIO();
    vexanetsdk::dbus::DBusServer server("org.example.OwnLoop.Server", "/org/example/OwnLoop/Server", DBUS_BUS_SESSION);
    constexpr int kWorkers = 3;
    constexpr int kCalls = 150;
    std::atomic<int> working{kWorkers};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop runs by then
            DBusClient peer(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
            for (int call = 0; call < kCalls; ++call) {
                const bool error = (call + w) % 2 == 0;
                std::string value;
                if (peer.NewMessage("AnswerTwice") < 0 || peer.Append(error ? "error" : "return") < 0) {
                    ++wrong;
                    continue;
                }
                const int sent = peer.SendMessage(true, 5000);
                if (error ? sent >= 0 : sent != 0 || peer.GetReply(value) != 0 || value != "first") {
                    std::printf("WRONG %s call %d of worker %d: %d \"%s\"\n", error ? "error" : "return", call, w, sent,
                                value.c_str());
                    ++wrong;
                }
            }
            if (--working == 0)
                server.QuitLoop();
        });
    server.StartLoop();
    for (auto& worker : workers)
        worker.join();
    std::printf("WRONG %d of %d\n", wrong.load(), kWorkers * kCalls);
    EXPECT_EQ(wrong.load(), 0) << "a call returned the peer's second answer";
}

TEST(OwnLoop, ACallAnsweredTwiceBesideStartLoopReturnsTheFirstAnswer)
{
    testsupport::Peer peer(kPeerName);
    EXPECT_TRUE(testsupport::PassesInFreshProcesses("OwnLoopChild.DISABLED_AnswersTwiceBesideStartLoop", 2));
}

}  // namespace
