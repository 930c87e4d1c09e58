// SPDX-License-Identifier: MIT
// SendMessage's wait for an answer as daemons use it: a main loop on one thread and
// calls on others, calls whose time-out passes first, a bus that stops answering,
// handlers that call out while a call waits, and calls made inside a loop on a
// private context. Each scenario runs in fresh child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "good_call.h"
#include "peer.h"
#include "private_bus.h"
#include "scenario.h"
#include "server_object.h"
#include "syslog_capture.h"
#include "under_valgrind.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "wait.h"

using testsupport::PassesInFreshProcesses;
using testsupport::SyslogCapture;
using testsupport::WaitUntil;
using vexanetsdk::dbus::DBusClient;
using Server = vexanetsdk::dbus::DBusServer;

namespace {

const char kPeerName[] = "org.example.Peer";
const char kNoReplyLine[] =
    "Failed to send message: Did not receive a reply. Possible causes include: the remote application did not send a "
    "reply, the message bus security policy blocked the reply, the reply timeout expired, or the network connection "
    "was broken. (-1)";

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::unique_ptr<DBusClient> PeerClient()
{
    return std::unique_ptr<DBusClient>(
        new DBusClient(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION));
}

// ---- A main loop on one thread, calls that time out on others ---------------------------

// VEXA_LOOP: "server" (DBusServer::StartLoop) or "listener" (AddSignalHandler's loop);
// VEXA_WORKERS threads each make calls whose answer comes after their time-out.
TEST(ReplyWaitChild, DISABLED_TimedOutCallsBesideARunningLoop)
{
    VEXA_CHILD_SCENARIO();
    const std::string loopKind = Env("VEXA_LOOP");
    const int workers = std::atoi(Env("VEXA_WORKERS").c_str());
    ASSERT_TRUE(loopKind == "server" || loopKind == "listener");
    ASSERT_GT(workers, 0);
    // Answers 20 ms after calls that wait 2 ms.
    constexpr int kCalls = 20;

    ExposedServer server("org.example.LoopOwner", "/org/example/LoopOwner", DBUS_BUS_SESSION);
    // The listener lives as long as the process, as AddSignalHandler does.
    static DBusClient* listener = PeerClient().release();
    std::thread loop([&] {
        if (loopKind == "server")
            server.StartLoop();
        else
            listener->AddSignalHandler();
    });
    // The loop owns the default context once it runs.
    ASSERT_TRUE(WaitUntil(
        [] {
            GMainContext* context = g_main_context_default();
            if (!g_main_context_acquire(context))
                return true;
            g_main_context_release(context);
            return false;
        },
        std::chrono::seconds(10)));

    // A thread that a slow machine (valgrind) holds back past the answer gets the answer.
    std::atomic<int> timedOut{0};
    std::atomic<int> lateButAnswered{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            std::unique_ptr<DBusClient> client = PeerClient();
            for (int i = 0; i < kCalls; ++i) {
                ASSERT_EQ(client->NewMessage("Late"), 0);
                ASSERT_EQ(client->Append("20"), 0);
                ASSERT_EQ(client->Append("10"), 0);
                const int result = client->SendMessage(true, 2);
                std::string value;
                timedOut += result == -1;
                lateButAnswered += result == 0 && client->GetReply(value) == 0 && value == std::string(10, 'y');
            }
            answered += static_cast<bool>(testsupport::GoodCallWorks(*client));
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(timedOut, 0);
    EXPECT_EQ(timedOut + lateButAnswered, workers * kCalls);
    EXPECT_EQ(answered, workers);
    const std::vector<std::string> lines = SyslogCapture::ErrorMessages("dbus_client.cpp");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoReplyLine), timedOut.load());
    EXPECT_EQ(lines.size(), static_cast<size_t>(timedOut));

    if (loopKind == "server") {
        server.QuitLoop();
        loop.join();
    } else {
        loop.detach();  // AddSignalHandler never returns; the process ends with the loop running
    }
}

class ReplyWaitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peer = new testsupport::Peer(kPeerName); }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }
    static testsupport::Peer* s_peer;
};
testsupport::Peer* ReplyWaitTest::s_peer = nullptr;

TEST_F(ReplyWaitTest, TimedOutCallsBesideARunningLoop)
{
    const struct {
        const char* loop;
        const char* workers;
    } layouts[] = {{"server", "1"}, {"server", "4"}, {"listener", "1"}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(std::string(layout.loop) + " loop, workers: " + layout.workers);
        EXPECT_TRUE(PassesInFreshProcesses("ReplyWaitChild.DISABLED_TimedOutCallsBesideARunningLoop", 4,
                                           {{"VEXA_LOOP", layout.loop}, {"VEXA_WORKERS", layout.workers}}));
    }
}

// ---- A stopped bus: each call returns at its time-out ------------------------------------

constexpr int kStoppedTimeoutMs = 1000;
// The margin a call may take beyond its time-out: 10 %, at least 100 ms; under valgrind,
// which runs one thread at a time, 400 ms more (calls that did not hold their time-out
// overran it by seconds).
int MarginMs() { return std::max(kStoppedTimeoutMs / 10, 100) + (VEXA_UNDER_VALGRIND() ? 400 : 0); }

// VEXA_THREADS threads call at once while the bus (VEXA_BUS_PID) is stopped; VEXA_LOOP
// "server" runs a loop beside them. Each call must give -1 within its time-out and the margin.
TEST(ReplyWaitChild, DISABLED_CallsToAStoppedBusReturnAtTheirTimeOut)
{
    VEXA_CHILD_SCENARIO();
    const int threadCount = std::atoi(Env("VEXA_THREADS").c_str());
    const pid_t bus = static_cast<pid_t>(std::atol(Env("VEXA_BUS_PID").c_str()));
    ASSERT_GT(threadCount, 0);
    ASSERT_GT(bus, 0);
    ExposedServer server("org.example.StoppedBusLoop", "/org/example/StoppedBusLoop", DBUS_BUS_SESSION);
    std::thread loop;
    if (Env("VEXA_LOOP") == "server") {
        loop = std::thread([&] { server.StartLoop(); });
        ASSERT_TRUE(WaitUntil([&] { return server.LoopStored(); }, std::chrono::seconds(10)));
    }
    std::vector<std::unique_ptr<DBusClient>> clients;
    for (int t = 0; t < threadCount; ++t) {
        clients.push_back(PeerClient());
        ASSERT_EQ(clients.back()->NewMessage("String"), 0);
    }
    struct Resume {
        pid_t pid;
        ~Resume() { testsupport::SignalProcessTree(pid, SIGCONT); }
    } resume{bus};
    testsupport::SignalProcessTree(bus, SIGSTOP);

    std::vector<long long> tookMs(threadCount, -1);
    std::vector<int> results(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            const long long start = testsupport::NowMs();
            results[t] = clients[t]->SendMessage(true, kStoppedTimeoutMs);
            tookMs[t] = testsupport::NowMs() - start;
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < threadCount; ++t) {
        std::printf("thread %d: %d after %lld ms\n", t, results[t], tookMs[t]);
        EXPECT_EQ(results[t], -1) << "thread " << t;
        EXPECT_GE(tookMs[t], kStoppedTimeoutMs - 1) << "thread " << t;
        EXPECT_LE(tookMs[t], kStoppedTimeoutMs + MarginMs()) << "thread " << t;
    }
    if (loop.joinable()) {
        server.QuitLoop();
        loop.join();
    }
}

TEST_F(ReplyWaitTest, CallsToAStoppedBusReturnAtTheirTimeOut)
{
    const pid_t bus = testsupport::TestBus()->Pid();
    const struct {
        const char* threads;
        const char* loop;
    } layouts[] = {{"1", ""}, {"4", ""}, {"8", ""}, {"4", "server"}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(std::string("threads: ") + layout.threads + ", loop: " + layout.loop);
        EXPECT_TRUE(testsupport::ScenarioPasses(
            "ReplyWaitChild.DISABLED_CallsToAStoppedBusReturnAtTheirTimeOut",
            {{"VEXA_THREADS", layout.threads}, {"VEXA_LOOP", layout.loop}, {"VEXA_BUS_PID", std::to_string(bus)}}));
        testsupport::SignalProcessTree(bus, SIGCONT);  // whatever became of the child
    }
}

// ---- Threads that sleep while another reads: each returns at its own time-out ------------

constexpr int kReaderTimeoutMs = 1000;
constexpr int kSleeperTimeoutMs = 300;
constexpr int kSleepers = 3;
constexpr int kSleeperRounds = 2;
// How soon after its time-out the first of several calls has returned: a wake-up and a
// return, a few ms even on a loaded machine; under valgrind or qemu (the cross runs set
// its loader prefix) the slow program's moment.
long long OnTimeMs() { return VEXA_UNDER_VALGRIND() || std::getenv("QEMU_LD_PREFIX") ? 400 : 25; }

// A call to the peer's Hang, never answered; its result, and how long it took.
int HangCall(int timeout, long long& tookMs)
{
    std::unique_ptr<DBusClient> client = PeerClient();
    const long long start = testsupport::NowMs();
    const int result = client->NewMessage("Hang") == 0 ? client->SendMessage(true, timeout) : 0;
    tookMs = testsupport::NowMs() - start;
    return result;
}

// A thread calls with a long time-out and so reads (VEXA_LOOP "server": beside StartLoop);
// then kSleepers threads call with a short one, and sleep. Nothing is answered: each call
// fails at its own time-out, a sleeper's not when the reader's ends, and the first of
// them within a moment of it. Twice, so that the reader's time is judged on its best too.
TEST(ReplyWaitChild, DISABLED_SleepersBesideAReaderReturnAtTheirTimeOut)
{
    VEXA_CHILD_SCENARIO();
    ExposedServer server("org.example.SleepersLoop", "/org/example/SleepersLoop", DBUS_BUS_SESSION);
    std::thread loop;
    if (Env("VEXA_LOOP") == "server") {
        loop = std::thread([&] { server.StartLoop(); });
        ASSERT_TRUE(WaitUntil([&] { return server.LoopStored(); }, std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the loop runs by then
    }
    long long firstSleeperMs = kSleeperTimeoutMs * 10;
    long long firstReaderMs = kReaderTimeoutMs * 10;
    for (int round = 0; round < kSleeperRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        long long readerMs = 0;
        int readerResult = 0;
        std::thread reader([&] { readerResult = HangCall(kReaderTimeoutMs, readerMs); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it reads by then
        std::vector<long long> tookMs(kSleepers, 0);
        std::vector<int> results(kSleepers, 0);
        std::vector<std::thread> sleepers;
        for (int i = 0; i < kSleepers; ++i)
            sleepers.emplace_back([&, i] { results[i] = HangCall(kSleeperTimeoutMs, tookMs[i]); });
        for (std::thread& sleeper : sleepers)
            sleeper.join();
        reader.join();
        for (int i = 0; i < kSleepers; ++i) {
            std::printf("sleeper %d: %d after %lld ms\n", i, results[i], tookMs[i]);
            EXPECT_EQ(results[i], -1) << "sleeper " << i;
            EXPECT_GE(tookMs[i], kSleeperTimeoutMs - 1) << "sleeper " << i;
            EXPECT_LE(tookMs[i], kSleeperTimeoutMs + MarginMs()) << "sleeper " << i;
            firstSleeperMs = std::min(firstSleeperMs, tookMs[i]);
        }
        std::printf("reader: %d after %lld ms\n", readerResult, readerMs);
        EXPECT_EQ(readerResult, -1);
        EXPECT_GE(readerMs, kReaderTimeoutMs - 1);
        EXPECT_LE(readerMs, kReaderTimeoutMs + MarginMs());
        firstReaderMs = std::min(firstReaderMs, readerMs);
    }
    EXPECT_LE(firstSleeperMs, kSleeperTimeoutMs + OnTimeMs()) << "every sleeper overslept its time-out";
    EXPECT_LE(firstReaderMs, kReaderTimeoutMs + OnTimeMs()) << "the reader overslept its time-out each time";
    if (loop.joinable()) {
        server.QuitLoop();
        loop.join();
    }
}

TEST_F(ReplyWaitTest, SleepersBesideAReaderReturnAtTheirTimeOut)
{
    for (const char* loop : {"", "server"}) {
        SCOPED_TRACE(std::string("loop: ") + loop);
        EXPECT_TRUE(testsupport::ScenarioPasses("ReplyWaitChild.DISABLED_SleepersBesideAReaderReturnAtTheirTimeOut",
                                                {{"VEXA_LOOP", loop}}));
    }
}

// A call answered after 100 ms reads (VEXA_LOOP "server": beside StartLoop); a call made
// 50 ms later, answered after 400 ms, sleeps meanwhile. The reader, once it has its answer,
// hands the reading over: the sleeper's answer is read when it comes, not at its next look.
TEST(ReplyWaitChild, DISABLED_ReaderHandsOverWhenItReturns)
{
    VEXA_CHILD_SCENARIO();
    ExposedServer server("org.example.HandOverLoop", "/org/example/HandOverLoop", DBUS_BUS_SESSION);
    std::thread loop;
    if (Env("VEXA_LOOP") == "server") {
        loop = std::thread([&] { server.StartLoop(); });
        ASSERT_TRUE(WaitUntil([&] { return server.LoopStored(); }, std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the loop runs by then
    }
    const struct {
        const char* delayMs;
        int startMs;
    } calls[] = {{"100", 0}, {"400", 50}};
    std::vector<long long> tookMs(2, 0);
    std::vector<int> results(2, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(calls[i].startMs));
            std::unique_ptr<DBusClient> client = PeerClient();
            const long long start = testsupport::NowMs();
            if (client->NewMessage("Late") == 0 && client->Append(calls[i].delayMs) == 0 && client->Append("1") == 0)
                results[i] = client->SendMessage(true, 5000);
            tookMs[i] = testsupport::NowMs() - start;
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 2; ++i) {
        std::printf("call answered after %s ms: %d after %lld ms\n", calls[i].delayMs, results[i], tookMs[i]);
        EXPECT_EQ(results[i], 0) << calls[i].delayMs;
        EXPECT_LE(tookMs[i], std::atoi(calls[i].delayMs) + 300 + MarginMs()) << calls[i].delayMs;
    }
    if (loop.joinable()) {
        server.QuitLoop();
        loop.join();
    }
}

TEST_F(ReplyWaitTest, ReaderHandsOverWhenItReturns)
{
    for (const char* loop : {"", "server"}) {
        SCOPED_TRACE(std::string("loop: ") + loop);
        EXPECT_TRUE(
            testsupport::ScenarioPasses("ReplyWaitChild.DISABLED_ReaderHandsOverWhenItReturns", {{"VEXA_LOOP", loop}}));
    }
}

// ---- A daemon's own libdbus call on the library's connection ------------------------------

struct OwnCall {
    Server* server;
    long long startMs;
    long long endedMs;
    bool noReply;
};

void OnOwnCallEnded(DBusPendingCall* pending, void* data)
{
    auto* call = static_cast<OwnCall*>(data);
    call->endedMs = testsupport::NowMs();
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    call->noReply = reply && dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY);
    if (reply)
        dbus_message_unref(reply);
    call->server->QuitLoop();
}

// The daemon calls the peer's Hang itself through libdbus, on the shared connection that the
// library has taken, with a 200 ms time-out, then runs StartLoop: the loop ends the call at
// its time-out, which libdbus gave the library's time-out functions to arm.
TEST(ReplyWaitChild, DISABLED_OwnCallTimesOutInTheLoop)
{
    VEXA_CHILD_SCENARIO();
    ExposedServer server("org.example.OwnCall", "/org/example/OwnCall", DBUS_BUS_SESSION);
    ASSERT_NE(server.GetConnectionName(), nullptr);
    DBusConnection* connection = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
    ASSERT_NE(connection, nullptr);
    DBusMessage* hang =
        dbus_message_new_method_call(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, "Hang");
    DBusPendingCall* pending = nullptr;
    OwnCall call = {&server, testsupport::NowMs(), 0, false};
    ASSERT_TRUE(dbus_connection_send_with_reply(connection, hang, &pending, 200));
    ASSERT_NE(pending, nullptr);
    dbus_message_unref(hang);
    ASSERT_TRUE(dbus_pending_call_set_notify(pending, OnOwnCallEnded, &call, nullptr));
    // Should the time-out never fire, the loop ends all the same.
    std::thread guard([&] {
        WaitUntil([&] { return call.endedMs != 0; }, std::chrono::seconds(5));
        server.QuitLoop();
    });
    server.StartLoop();
    guard.join();
    dbus_pending_call_unref(pending);
    dbus_connection_unref(connection);
    std::printf("ENDED after %lld ms, no reply: %d\n", call.endedMs ? call.endedMs - call.startMs : -1, call.noReply);
    ASSERT_NE(call.endedMs, 0) << "the call's time-out never fired";
    EXPECT_TRUE(call.noReply);
    EXPECT_GE(call.endedMs - call.startMs, 199);
    EXPECT_LE(call.endedMs - call.startMs, 200 + 300 + MarginMs());
}

TEST_F(ReplyWaitTest, OwnCallTimesOutInTheLoop)
{
    EXPECT_TRUE(testsupport::ScenarioPasses("ReplyWaitChild.DISABLED_OwnCallTimesOutInTheLoop"));
}

// ---- A handler that uses the waiting call's client ---------------------------------------

DBusClient* g_calledBackClient = nullptr;
bool g_handlerReadsItsAnswer = false;
std::atomic<int> g_innerCalls{0};

// The Do handler makes a call of its own with the client whose call is waiting.
void CallWithTheWaitingClient()
{
    std::string value;
    if (g_calledBackClient->NewMessage("String") == 0 && g_calledBackClient->SendMessage(true, 5000) == 0 &&
        (!g_handlerReadsItsAnswer || (g_calledBackClient->GetReply(value) == 0 && value == "hello from the peer")))
        ++g_innerCalls;
}

// VEXA_HANDLER: "leaves" (its answer in the client) or "reads" (its answer). The peer
// calls the daemon's Do back before it answers the client's call.
TEST(ReplyWaitChild, DISABLED_HandlerCannotChangeTheWaitingCallsAnswer)
{
    VEXA_CHILD_SCENARIO();
    const std::string handler = Env("VEXA_HANDLER");
    ASSERT_TRUE(handler == "leaves" || handler == "reads");
    g_handlerReadsItsAnswer = handler == "reads";
    const char daemonName[] = "org.example.CalledBack";
    const char daemonPath[] = "/org/example/CalledBack";
    Server server(daemonName, daemonPath, DBUS_BUS_SESSION);
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), NewServerTestObject()));
    std::unique_ptr<DBusClient> client = PeerClient();
    g_calledBackClient = client.get();
    TheServerTestState().onDo = CallWithTheWaitingClient;

    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(client->NewMessage("CallBack"), 0);
        for (const char* argument : {daemonName, daemonPath, "org.example.ServerTest", "Do", "50"})
            ASSERT_EQ(client->Append(argument), 0);
        ASSERT_EQ(client->SendMessage(true, 10000), 0);
        std::string value;
        ASSERT_EQ(client->GetReply(value), 0);
        EXPECT_EQ(value, "called back");
        EXPECT_EQ(g_innerCalls, round + 1);
    }
    EXPECT_TRUE(SyslogCapture::ErrorMessages("dbus_client.cpp").empty());
    TheServerTestState().onDo = nullptr;
}

TEST_F(ReplyWaitTest, HandlerCannotChangeTheWaitingCallsAnswer)
{
    for (const char* handler : {"leaves", "reads"}) {
        SCOPED_TRACE(std::string("the handler ") + handler + " its answer");
        EXPECT_TRUE(testsupport::ScenarioPasses("ReplyWaitChild.DISABLED_HandlerCannotChangeTheWaitingCallsAnswer",
                                                {{"VEXA_HANDLER", handler}}));
    }
}

// ---- Calls made inside a loop on a private context ---------------------------------------

struct PrivateLoopRun {
    GMainLoop* loop;
    int answered;
};

// Has the peer send 100 signals of 1 MB to this process alone before it answers, then
// calls Echo; three times.
gboolean FloodThenEcho(gpointer data)
{
    PrivateLoopRun* run = static_cast<PrivateLoopRun*>(data);
    std::unique_ptr<DBusClient> client = PeerClient();
    for (int round = 0; round < 3 && run->answered == round; ++round) {
        std::string value;
        const bool flooded = client->NewMessage("Flood") == 0 && client->Append("100") == 0 &&
                             client->Append("1000000") == 0 && client->SendMessage(true, 10000) == 0;
        run->answered += flooded && client->NewMessage("Echo") == 0 && client->Append("after") == 0 &&
                         client->SendMessage(true, 10000) == 0 && client->GetReply(value) == 0 && value == "('after',)";
    }
    g_main_loop_quit(run->loop);
    return G_SOURCE_REMOVE;
}

// Nobody runs the default context; the calls come from a loop on a context of the daemon's own.
TEST(ReplyWaitChild, DISABLED_CallsInsideALoopOnAPrivateContext)
{
    VEXA_CHILD_SCENARIO();
    GMainContext* context = g_main_context_new();
    PrivateLoopRun run = {g_main_loop_new(context, FALSE), 0};
    GSource* start = g_idle_source_new();
    g_source_set_callback(start, FloodThenEcho, &run, nullptr);
    g_source_attach(start, context);
    g_source_unref(start);
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    g_main_context_unref(context);
    EXPECT_EQ(run.answered, 3);
    EXPECT_TRUE(SyslogCapture::ErrorMessages("dbus_client.cpp").empty());
}

TEST_F(ReplyWaitTest, CallsInsideALoopOnAPrivateContext)
{
    EXPECT_TRUE(testsupport::ScenarioPasses("ReplyWaitChild.DISABLED_CallsInsideALoopOnAPrivateContext", {},
                                            std::chrono::seconds(120)));
}

// ---- The time-outs that libdbus gives a meaning -----------------------------------------

// 0 is a time-out that has passed already, not the default; -1 is the default of 25 s,
// which a peer that answers after 3 s is within.
TEST_F(ReplyWaitTest, TimeOutZeroReturnsAtOnceAndMinusOneWaitsTheDefault)
{
    constexpr long long kAnswerAfterMs = 3000;
    const struct {
        int timeout;
        int result;
    } cases[] = {{0, -1}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("time-out " + std::to_string(c.timeout));
        SyslogCapture::Clear();
        std::unique_ptr<DBusClient> client = PeerClient();
        ASSERT_EQ(client->NewMessage("Late"), 0);
        ASSERT_EQ(client->Append(std::to_string(kAnswerAfterMs)), 0);
        ASSERT_EQ(client->Append("1"), 0);
        const long long start = testsupport::NowMs();
        EXPECT_EQ(client->SendMessage(true, c.timeout), c.result);
        const long long tookMs = testsupport::NowMs() - start;
        const std::vector<std::string> lines = SyslogCapture::ErrorMessages("dbus_client.cpp");
        if (c.result < 0) {
            EXPECT_LT(tookMs, kAnswerAfterMs / 2);
            EXPECT_EQ(lines, std::vector<std::string>{kNoReplyLine});
        } else {
            EXPECT_GE(tookMs, kAnswerAfterMs);
            std::string value;
            EXPECT_EQ(client->GetReply(value), 0);
            EXPECT_EQ(value, "y");
            EXPECT_TRUE(lines.empty());
        }
    }
}

}  // namespace
