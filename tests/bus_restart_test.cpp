// SPDX-License-Identifier: MIT
// The bus daemon killed and started again at the same address under daemons of
// each kind, each in a process of its own: a client without a main loop, a process
// without a loop that also holds a server, and a server in its loop.
#include <glib.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "good_call.h"
#include "loop_probe.h"
#include "peer.h"
#include "private_bus.h"
#include "restarting_bus.h"
#include "scenario.h"
#include "server_object.h"
#include "under_valgrind.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "wait.h"

using testsupport::ChildProcess;
using testsupport::Peer;
using testsupport::PrivateBus;
using testsupport::RestartingBus;
using vexanetsdk::dbus::DBusClient;
using Server = vexanetsdk::dbus::DBusServer;

namespace {

const char kPeerName[] = "org.example.Peer";
const char kHangPeerName[] = "org.example.HangPeer";
const char kServerName[] = "org.example.Restart";
const char kServerPath[] = "/org/example/Restart";
constexpr auto kBound = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(20);
// How soon after the new daemon listens the old clients must be served again.
constexpr long long kResumeMs = 5000;
// Whether the program runs slowly: under qemu (the cross runs set its loader prefix), a
// sanitizer or valgrind.
bool SlowProgram()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return std::getenv("QEMU_LD_PREFIX") != nullptr || VEXA_UNDER_VALGRIND();
#endif
}
// Restarts in a row, enough for a freed connection's address to be handed out again.
constexpr int kRenewalRounds = 6;

// ---- In the child ------------------------------------------------------------------------

void Say(const std::string& word)
{
    std::printf("%s\n", word.c_str());
    std::fflush(stdout);
}

// Does act() every kPoll until the parent's word, a file in $VEXA_RESTART_DIR, is there
// (true) or kBound has passed.
template <typename Act>
bool UntilWord(const std::string& word, Act act)
{
    const std::string path = std::string(std::getenv("VEXA_RESTART_DIR")) + "/" + word;
    return testsupport::WaitUntil(
        [&] {
            act();
            return access(path.c_str(), F_OK) == 0;
        },
        kBound, kPoll);
}

gboolean QuitLoop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// One call with a string answer; 0 when answered.
int Call(DBusClient& client, const char* method)
{
    std::string answer;
    if (client.NewMessage(method) < 0 || client.SendMessage(true, 2000) < 0)
        return -1;
    return client.GetReply(answer);
}

DBusClient* NewBusDaemonClient()
{
    return new DBusClient("org.freedesktop.DBus", "/", "org.freedesktop.DBus", DBUS_BUS_SESSION);
}

DBusClient* NewPeerClient()
{
    return new DBusClient(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
}

// The bus has gone: the call that finds it gone fails, and so does a send without a reply.
void ExpectFailuresWhileDown(DBusClient& client)
{
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Call(client, "GetId") < 0; }, kBound, kPoll));
    ASSERT_EQ(client.NewMessage("GetId"), 0);
    EXPECT_EQ(client.SendMessage(false, -1), -1) << "a send on a closed connection reported success";
}

// The bus is back: the existing client is served again, and so is one built now.
void ExpectServedAgain(DBusClient& busDaemon)
{
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Call(busDaemon, "GetId") == 0; }, kBound, kPoll));
    Say("RESUMED");
    std::unique_ptr<DBusClient> peer(NewPeerClient());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return peer->IsServerReady(); }, kBound, kPoll));
    EXPECT_TRUE(testsupport::GoodCallWorks(*peer, 2000));
    ASSERT_EQ(busDaemon.NewMessage("GetId"), 0);
    EXPECT_EQ(busDaemon.SendMessage(false, -1), 0);
}

// A daemon's own loop runs while a worker calls beside it, then ends: the process has no
// loop when the bus dies, so the library's own read must meet the loss, and the client is
// served once the bus is back.
TEST(BusRestartChild, DISABLED_ClientAfterItsLoopEnded)
{
    VEXA_CHILD_SCENARIO();
    std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread worker([&] {
        // Until the loop runs, then a few calls beside it.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return g_main_loop_is_running(loop); }, kBound, kPoll));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Call(*busDaemon, "GetId"), 0);
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
    Say("SERVED");
    ExpectFailuresWhileDown(*busDaemon);
    Say("DOWN");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Call(*busDaemon, "GetId") == 0; }, kBound, kPoll));
    Say("RESUMED");
}

TEST(BusRestartChild, DISABLED_ClientWithoutLoop)
{
    VEXA_CHILD_SCENARIO();
    std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
    std::unique_ptr<DBusClient> peer(NewPeerClient());
    ASSERT_EQ(Call(*busDaemon, "GetId"), 0);
    ASSERT_TRUE(testsupport::GoodCallWorks(*peer, 2000));
    Say("SERVED");
    ExpectFailuresWhileDown(*busDaemon);
    EXPECT_LT(Call(*peer, "String"), 0);
    Say("DOWN");
    ExpectServedAgain(*busDaemon);
    // The peer's client, built before the bus died, reaches the new peer.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::GoodCallWorks(*peer, 2000); }, kBound, kPoll));
    ASSERT_EQ(peer->NewMessage("Nothing"), 0);
    EXPECT_EQ(peer->SendMessage(false, -1), 0);
}

TEST(BusRestartChild, DISABLED_ServerWithoutLoop)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
    ASSERT_EQ(Call(*busDaemon, "GetId"), 0);
    Say("SERVED " + std::string(server.GetConnectionName()));
    // The parent queues a message for the process, then kills the bus.
    ASSERT_TRUE(UntilWord("killed", [] {}));
    ExpectFailuresWhileDown(*busDaemon);
    ASSERT_EQ(server.NewSignal("Hola"), 0);
    EXPECT_EQ(server.SendSignal(), -1) << "a signal on a closed connection reported success";
    Say("DOWN");
    ExpectServedAgain(*busDaemon);

    // The server takes its name and exports again on the live connection.
    EXPECT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    EXPECT_STREQ(server.GetBusName(), "org.freedesktop.DBus");
    ASSERT_NE(server.GetConnectionName(), nullptr);
    std::string owner;
    ASSERT_EQ(busDaemon->NewMessage("GetNameOwner"), 0);
    ASSERT_EQ(busDaemon->Append(kServerName), 0);
    ASSERT_EQ(busDaemon->SendMessage(true, 2000), 0);
    ASSERT_EQ(busDaemon->GetReply(owner), 0);
    EXPECT_EQ(owner, server.GetConnectionName());
    Say("INITIALIZED AGAIN");
    // Each call also dispatches what came for the object; each signal goes out.
    int signalFailures = 0;
    EXPECT_TRUE(UntilWord("seen", [&] {
        Call(*busDaemon, "GetId");
        signalFailures += server.NewSignal("Hola") < 0 || server.SendSignal() < 0;
    }));
    EXPECT_EQ(signalFailures, 0);
    g_object_unref(object);
}

// Clients of several threads share the connection: each is served again.
TEST(BusRestartChild, DISABLED_ClientsOfSeveralThreads)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kThreads = 4;
    std::atomic<int> served{0};
    std::atomic<int> failedOnce{0};
    std::atomic<int> servedAgain{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
            served += Call(*busDaemon, "GetId") == 0;
            if (!testsupport::WaitUntil([&] { return Call(*busDaemon, "GetId") < 0; }, kBound, kPoll))
                return;
            ++failedOnce;
            servedAgain += testsupport::WaitUntil([&] { return Call(*busDaemon, "GetId") == 0; }, kBound, kPoll);
        });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return served == kThreads; }, kBound, kPoll));
    Say("SERVED");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return failedOnce == kThreads; }, kBound, kPoll));
    Say("DOWN");
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(servedAgain, kThreads);
}

// The loop ends the process with 1 when the bus goes, also while another thread calls.
TEST(BusRestartChild, DISABLED_ServerInItsLoop)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
        while (!stop) {
            Call(*busDaemon, "GetId");
            std::this_thread::sleep_for(kPoll);
        }
    });
    Say("SERVING");
    server.StartLoop();
    Say("LOOP ENDED");
    stop = true;
    caller.join();
    g_object_unref(object);
}

// A thread of the daemon's that still runs when the process ends: ending it through exit()
// would run this object's destructor, which ends the process with std::terminate.
std::thread g_daemonThread;

// A server that enters its loop only after the bus has gone, and after a call has
// found the connection closed, ends with 1 all the same, as libdbus ends it: without
// running static destructors while the daemon's other threads run.
TEST(BusRestartChild, DISABLED_ServerEntersItsLoopAfterTheLoss)
{
    VEXA_CHILD_SCENARIO();
    g_daemonThread = std::thread([] {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
    ASSERT_EQ(Call(*busDaemon, "GetId"), 0);
    Say("SERVED");
    ExpectFailuresWhileDown(*busDaemon);
    Say("DOWN");
    server.StartLoop();
    Say("LOOP ENDED");
    g_object_unref(object);
}

// A thread whose call waits on the other bus all along keeps the reading turn while the
// session bus dies and comes back, so the client lets its lost connection go without having
// emptied it itself. A main loop that runs afterwards, as StartLoop or AddSignalHandler
// would, must not find that connection's "Disconnected" still queued: its dispatch ends the
// process. The other bus's peer, which never answers, ends the wait when it goes.
TEST(BusRestartChild, DISABLED_ClientBesideAWaitOnTheOtherBus)
{
    VEXA_CHILD_SCENARIO();
    DBusClient hang(kHangPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SYSTEM);
    ASSERT_EQ(hang.NewMessage("Hang"), 0);
    std::thread waiter([&] { EXPECT_LT(hang.SendMessage(true, 15000), 0); });
    std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
    ASSERT_EQ(Call(*busDaemon, "GetId"), 0);
    Say("SERVED");
    ExpectFailuresWhileDown(*busDaemon);
    Say("DOWN");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Call(*busDaemon, "GetId") == 0; }, kBound, kPoll));
    Say("RESUMED");
    waiter.join();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(300, QuitLoop, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    Say("LOOP RAN");
    EXPECT_EQ(Call(*busDaemon, "GetId"), 0);
}

// ---- The first attempt after the bus is back -------------------------------------------

// Each act is the process's first use of the bus after it came back, with nothing in
// between that read the closed connection: the act itself must find the loss.
TEST(BusRestartChild, DISABLED_FirstActAfterTheRestart)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
    ASSERT_EQ(Call(*busDaemon, "GetId"), 0);
    Say("SERVED");
    ASSERT_TRUE(UntilWord("back", [] {}));
    const std::string act = std::getenv("VEXA_FIRST_ACT");
    if (act == "signal") {
        ASSERT_EQ(server.NewSignal("Hola"), 0);
        EXPECT_EQ(server.SendSignal(), 0);
    } else if (act == "call") {
        EXPECT_EQ(Call(*busDaemon, "GetId"), 0);
    } else if (act == "send") {
        ASSERT_EQ(busDaemon->NewMessage("GetId"), 0);
        EXPECT_EQ(busDaemon->SendMessage(false, -1), 0);
    } else {
        EXPECT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    }
    g_object_unref(object);
}

// ---- The replaced connection is let go ---------------------------------------------------

std::atomic<int> g_connectionsFreed{0};
void CountFreed(void*) { ++g_connectionsFreed; }

// Marks the process's current session connection with a data slot whose free function
// counts, and tells its unique name.
void MarkCurrentConnection(dbus_int32_t& slot)
{
    DBusConnection* current = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
    ASSERT_NE(current, nullptr);
    ASSERT_TRUE(dbus_connection_set_data(current, slot, reinterpret_cast<void*>(1), CountFreed));
    Say("ON " + std::string(dbus_bus_get_unique_name(current)));
    dbus_connection_unref(current);
}

// Round after round of restarts: the connection replaced in each is released (its data
// slot's free function runs), in a process that exported an object too when asked, and
// the exported object's methods still run only for method calls: the parent's signal
// named like one, sent before its call, runs nothing.
TEST(BusRestartChild, DISABLED_ReplacedConnectionsAreLetGo)
{
    VEXA_CHILD_SCENARIO();
    const bool exports = std::getenv("VEXA_EXPORTS") && std::string(std::getenv("VEXA_EXPORTS")) == "1";
    dbus_int32_t slot = -1;
    ASSERT_TRUE(dbus_connection_allocate_data_slot(&slot));
    GObject* object = NewServerTestObject();
    // A server holds its connection until it renews it: only where it exports.
    std::unique_ptr<Server> server(exports ? new Server(kServerName, kServerPath, DBUS_BUS_SESSION) : nullptr);
    std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
    if (server)
        ASSERT_TRUE(server->Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    for (int round = 0; round < kRenewalRounds; ++round) {
        ASSERT_EQ(Call(*busDaemon, "GetId"), 0);
        const int callsBefore = TheServerTestState().calls;
        MarkCurrentConnection(slot);
        // The parent signals and calls; the calls here dispatch both.
        ASSERT_TRUE(UntilWord("called" + std::to_string(round), [&] { Call(*busDaemon, "GetId"); }));
        if (exports)
            EXPECT_EQ(TheServerTestState().calls, callsBefore + 1) << "round " << round << ": a signal ran a method";
        Say("CHECKED");
        ASSERT_TRUE(UntilWord("back" + std::to_string(round), [] {}));
        if (server)
            ASSERT_TRUE(server->Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
        ASSERT_EQ(Call(*busDaemon, "GetId"), 0) << "round " << round;
        EXPECT_EQ(g_connectionsFreed, round + 1) << "round " << round << ": the replaced connection is kept";
    }
    g_object_unref(object);
    dbus_connection_free_data_slot(&slot);
}

// ---- An answer that arrives with the end of the connection ------------------------------

// Holds the reading thread a moment on the peer's "Slow" signal, so that the answer and
// the end of the connection wait in the socket together.
DBusHandlerResult SlowOnSlow(DBusConnection*, DBusMessage* message, void*)
{
    if (dbus_message_is_signal(message, testsupport::kPeerInterface, "Slow"))
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

TEST(BusRestartChild, DISABLED_AnswerReadWithTheEndOfTheConnection)
{
    VEXA_CHILD_SCENARIO();
    std::unique_ptr<DBusClient> peer(NewPeerClient());
    ASSERT_TRUE(testsupport::GoodCallWorks(*peer, 2000));
    DBusConnection* shared = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
    ASSERT_TRUE(dbus_connection_add_filter(shared, SlowOnSlow, nullptr, nullptr));
    ASSERT_EQ(peer->NewMessage("SlowThenAnswer"), 0);
    ASSERT_EQ(peer->Append("50"), 0);
    Say("CALLING");
    EXPECT_EQ(peer->SendMessage(true, 10000), 0) << "the answer that came was thrown away";
    std::string answer;
    EXPECT_EQ(peer->GetReply(answer), 0);
    EXPECT_EQ(answer, "slow answer");
    dbus_connection_remove_filter(shared, SlowOnSlow, nullptr);
    dbus_connection_unref(shared);
}

// ---- A closed shared connection that no client holds ----------------------------------------

// libdbus keeps the connection it opens as the bus's shared one from its "Hello" on, even
// when the read that took the answer also met the end of the stream. Such a connection is
// closed before any client holds it, and libdbus forgets it only once somebody asks its
// dispatch status. Here the scenario's own read, outside the library, closes the shared
// connection that no client holds: the client that holds an older closed one must still
// be served on the next bus.
TEST(BusRestartChild, DISABLED_ClosedSharedConnectionThatNobodyHolds)
{
    VEXA_CHILD_SCENARIO();
    std::unique_ptr<DBusClient> holder(NewBusDaemonClient());
    ASSERT_EQ(Call(*holder, "GetId"), 0);
    Say("SERVED");
    ASSERT_TRUE(UntilWord("back", [] {}));
    {
        std::unique_ptr<DBusClient> renewer(NewBusDaemonClient());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Call(*renewer, "GetId") == 0; }, kBound, kPoll));
    }
    Say("RENEWED");
    ASSERT_TRUE(UntilWord("killed", [] {}));
    DBusConnection* shared = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
    ASSERT_NE(shared, nullptr);
    // Each read_write asks the dispatch status before it reads, none after: the read that
    // meets the end of the stream is the last.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            dbus_connection_read_write(shared, 0);
            return !dbus_connection_get_is_connected(shared);
        },
        kBound, kPoll));
    dbus_connection_unref(shared);
    Say("DOWN");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Call(*holder, "GetId") == 0; }, kBound, kPoll));
    Say("RESUMED");
}

// Threads that call without pause on the shared connection through many restarts of the
// bus, until the parent's word "stop": each bus death finds calls of several threads under
// way, some waiting for the answer and some sending, when libdbus finds the connection
// closed. Each thread is served again after the last restart.
TEST(BusRestartChild, DISABLED_CallsOfSeveralThreadsThroughRestarts)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kThreads = 8;
    std::atomic<int> served{0};
    std::atomic<int> servedAtTheEnd{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
            served += testsupport::WaitUntil([&] { return Call(*busDaemon, "GetId") == 0; }, kBound, kPoll);
            const std::string stop = std::string(std::getenv("VEXA_RESTART_DIR")) + "/stop";
            const auto until = std::chrono::steady_clock::now() + kBound;
            while (access(stop.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
                Call(*busDaemon, "GetId");
            servedAtTheEnd += testsupport::WaitUntil([&] { return Call(*busDaemon, "GetId") == 0; }, kBound, kPoll);
        });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return served == kThreads; }, kBound, kPoll));
    Say("SERVED");
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(servedAtTheEnd, kThreads);
}

// A server as a device runs it: StartLoop on the main thread with a signal every 10 ms,
// and workers that call the bus daemon and the server's own object, with short
// time-outs, without pause. The loss of the bus ends the process with 1, as documented,
// whatever its threads are doing when the loop dispatches it.
TEST(BusRestartChild, DISABLED_ServerInItsLoopUnderLoad)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kWorkers = 8;
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    // The handler calls through the library on the loop's thread, as handlers that ask
    // other daemons do.
    TheServerTestState().onDo = [] {
        std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
        Call(*busDaemon, "GetId");
    };
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            auto* emitter = static_cast<Server*>(data);
            if (emitter->NewSignal("Tick") == 0)
                emitter->SendSignal();
            return G_SOURCE_CONTINUE;
        },
        &server);
    std::atomic<int> served{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&, i] {
            std::unique_ptr<DBusClient> client(
                i % 2 == 0 ? NewBusDaemonClient()
                           : new DBusClient(kServerName, kServerPath, "org.example.ServerTest", DBUS_BUS_SESSION));
            const char* method = i % 2 == 0 ? "GetId" : "Do";
            // The first call waits long enough for a slow emulator or memcheck; once it is
            // answered the worker is under way.
            for (bool first = true;; first = false) {
                const bool answered =
                    client->NewMessage(method) == 0 && client->SendMessage(true, first ? 10000 : 100 + 50 * i) == 0;
                if (first && answered)
                    ++served;
            }
        });
    for (std::thread& worker : workers)
        worker.detach();  // the loss ends the process under them
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            if (static_cast<std::atomic<int>*>(data)->load() < kWorkers)
                return G_SOURCE_CONTINUE;
            Say("SERVING");
            return G_SOURCE_REMOVE;
        },
        &served);
    server.StartLoop();
    Say("LOOP ENDED");
}

// A daemon that its supervisor restarts while the bus is still down builds its client and
// its server without a connection; once the bus is there, the client's calls, the
// server's Initialize and its signals get through, without building anything anew.
TEST(BusRestartChild, DISABLED_BuiltWhileTheBusIsDown)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    std::unique_ptr<DBusClient> busDaemon(NewBusDaemonClient());
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    EXPECT_EQ(server.GetConnectionName(), nullptr);
    Say("BUILT");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Call(*busDaemon, "GetId") == 0; }, kBound, kPoll));
    EXPECT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    EXPECT_EQ(server.NewSignal("Tick"), 0);
    EXPECT_EQ(server.SendSignal(), 0);
    g_object_unref(object);
}

// ---- In the test ---------------------------------------------------------------------------

std::string Line(const std::string& output, const std::string& word)
{
    const size_t start = output.find(word);
    return start == std::string::npos
               ? ""
               : output.substr(start + word.size(), output.find('\n', start) - start - word.size());
}

::testing::AssertionResult Passed(ChildProcess& child)
{
    const int code = child.WaitExit(kBound);
    const std::string output = child.Output();
    if (code != 0 || output.find("[  PASSED  ] 1 test.") == std::string::npos)
        return ::testing::AssertionFailure() << "exit " << code << "\n" << output;
    return ::testing::AssertionSuccess();
}

TEST(BusRestart, ClientAndServerBuiltWhileTheBusIsDownAreServedOnceItIsUp)
{
    RestartingBus bus;
    bus.Kill();
    auto child = testsupport::StartScenario("BusRestartChild.DISABLED_BuiltWhileTheBusIsDown", bus.Env());
    ASSERT_TRUE(testsupport::ChildSays(*child, "BUILT", kBound)) << child->Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bus.StartAgain();
    EXPECT_TRUE(Passed(*child));
}

TEST(BusRestart, ClientWhoseLoopEndedIsServedAgain)
{
    RestartingBus bus;
    auto child = testsupport::StartScenario("BusRestartChild.DISABLED_ClientAfterItsLoopEnded", bus.Env());
    ASSERT_TRUE(bus.RestartWhenChildSays(*child, kBound));
    ASSERT_TRUE(testsupport::ChildResumesWithin(*child, bus.LastStartMs(), kResumeMs, kBound));
    EXPECT_TRUE(Passed(*child));
}

TEST(BusRestart, ClientWithoutLoopIsServedAgain)
{
    RestartingBus bus;
    std::unique_ptr<Peer> peer(new Peer(kPeerName, "session", bus.Env()));
    auto child = testsupport::StartScenario("BusRestartChild.DISABLED_ClientWithoutLoop", bus.Env());
    ASSERT_TRUE(bus.RestartWhenChildSays(*child, kBound, [&] { peer.reset(); }));  // it ends with its bus
    ASSERT_TRUE(testsupport::ChildResumesWithin(*child, bus.LastStartMs(), kResumeMs, kBound));
    peer.reset(new Peer(kPeerName, "session", bus.Env()));
    EXPECT_TRUE(Passed(*child));
    EXPECT_TRUE(peer->WaitForRecord("Nothing - noreply=1 ()", kBound));
    EXPECT_EQ(testsupport::CountSyslog(child->Output(), LOG_ERR, "dbus_client.cpp", "Failed to send message"), 1u)
        << child->Output();
}

TEST(BusRestart, ProcessWithAServerWithoutLoopIsServedAgain)
{
    RestartingBus bus;
    auto child = testsupport::StartScenario("BusRestartChild.DISABLED_ServerWithoutLoop", bus.Env());
    ASSERT_TRUE(testsupport::ChildSays(*child, "SERVED ", kBound));
    // A signal for the process that it has not read yet when the bus dies: libdbus reads
    // it before it finds the connection closed.
    const std::string uniqueName = Line(child->Output(), "SERVED ");
    ASSERT_EQ(testsupport::RunCommand({"/usr/bin/gdbus", "emit", "--session", "--dest", uniqueName, "--object-path",
                                       kServerPath, "--signal", "org.example.Restart.Poke"},
                                      bus.Env())
                  .code,
              0);
    // No event tells that the bus has written the signal to the child, which reads
    // nothing until the bus is gone. The bus forwards it within milliseconds; a
    // signal still unsent at the kill makes this case the plain restart, not a pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bus.Kill();
    bus.Tell("killed");
    ASSERT_TRUE(testsupport::ChildSays(*child, "DOWN", kBound));
    const long long restarted = bus.StartAgain();
    ASSERT_TRUE(testsupport::ChildResumesWithin(*child, restarted, kResumeMs, kBound));
    Peer peer(kPeerName, "session", bus.Env());

    ASSERT_TRUE(testsupport::ChildSays(*child, "INITIALIZED AGAIN", kBound));
    ChildProcess monitor(
        {"/usr/bin/dbus-monitor", "--session", "type='signal',interface='" + std::string(kServerName) + "'"},
        bus.Env());
    EXPECT_TRUE(monitor.WaitForOutput("member=Hola", kBound)) << monitor.Output();
    const testsupport::CommandResult ping =
        testsupport::RunCommand({"/usr/bin/gdbus", "call", "--session", "--dest", kServerName, "--object-path",
                                 kServerPath, "--timeout", "10", "--method", "org.example.ServerTest.Ping"},
                                bus.Env());
    EXPECT_EQ(ping.code, 0) << ping.output;
    EXPECT_NE(ping.output.find("('pong',)"), std::string::npos) << ping.output;
    bus.Tell("seen");
    EXPECT_TRUE(Passed(*child));
    EXPECT_EQ(testsupport::CountSyslog(child->Output(), LOG_ERR, "dbus_server.cpp", "Failed to send signal"), 1u)
        << child->Output();
}

TEST(BusRestart, ClientsOfSeveralThreadsAreServedAgain)
{
    RestartingBus bus;
    auto child = testsupport::StartScenario("BusRestartChild.DISABLED_ClientsOfSeveralThreads", bus.Env());
    ASSERT_TRUE(bus.RestartWhenChildSays(*child, kBound));
    EXPECT_TRUE(Passed(*child));
}

TEST(BusRestart, ServerThatEntersItsLoopAfterTheLossEndsWithOne)
{
    RestartingBus bus;
    auto child = testsupport::StartScenario("BusRestartChild.DISABLED_ServerEntersItsLoopAfterTheLoss", bus.Env());
    ASSERT_TRUE(bus.RestartWhenChildSays(*child, kBound));
    EXPECT_EQ(child->WaitExit(kBound), 1) << child->Output();
    EXPECT_EQ(child->Output().find("LOOP ENDED"), std::string::npos) << "StartLoop returned";
}

TEST(BusRestart, ServerInItsLoopEndsWithOne)
{
    RestartingBus bus;
    auto child = testsupport::StartScenario("BusRestartChild.DISABLED_ServerInItsLoop", bus.Env());
    ASSERT_TRUE(testsupport::ChildSays(*child, "SERVING", kBound));
    ASSERT_TRUE(testsupport::WaitUntilDispatching(kServerName, bus.Env(), kBound)) << child->Output();
    bus.Kill();
    const long long killed = testsupport::NowMs();
    bus.StartAgain();
    EXPECT_EQ(child->WaitExit(kBound), 1) << child->Output();
    EXPECT_LT(testsupport::NowMs() - killed, kResumeMs);
    EXPECT_EQ(child->Output().find("LOOP ENDED"), std::string::npos) << "StartLoop returned";
}

TEST(BusRestart, ClientBesideAWaitOnTheOtherBusLeavesNothingForALaterLoop)
{
    RestartingBus bus;
    Peer hangPeer(kHangPeerName, "system");
    auto child = testsupport::StartScenario("BusRestartChild.DISABLED_ClientBesideAWaitOnTheOtherBus", bus.Env());
    ASSERT_TRUE(bus.RestartWhenChildSays(*child, kBound));
    ASSERT_TRUE(testsupport::ChildResumesWithin(*child, bus.LastStartMs(), kResumeMs, kBound));
    hangPeer.Stop();
    EXPECT_TRUE(Passed(*child));
}

// The first signal, call, send or Initialize after the bus is back succeeds.
TEST(BusRestart, FirstActAfterTheBusIsBackSucceeds)
{
    for (const char* act : {"signal", "call", "send", "initialize"}) {
        SCOPED_TRACE(act);
        RestartingBus bus;
        std::map<std::string, std::string> env = bus.Env();
        env["VEXA_FIRST_ACT"] = act;
        auto child = testsupport::StartScenario("BusRestartChild.DISABLED_FirstActAfterTheRestart", env);
        ASSERT_TRUE(testsupport::ChildSays(*child, "SERVED", kBound));
        bus.Restart();
        bus.Tell("back");
        EXPECT_TRUE(Passed(*child));
        EXPECT_EQ(child->Output().find("SYSLOG 3 "), std::string::npos) << "a line at LOG_ERR\n" << child->Output();
    }
}

TEST(BusRestart, ReplacedConnectionsAreLetGo)
{
    for (const char* exports : {"0", "1"}) {
        SCOPED_TRACE(std::string("exports ") + exports);
        RestartingBus bus;
        std::map<std::string, std::string> env = bus.Env();
        env["VEXA_EXPORTS"] = exports;
        auto child = testsupport::StartScenario("BusRestartChild.DISABLED_ReplacedConnectionsAreLetGo", env);
        for (int round = 0; round < kRenewalRounds; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] {
                    const std::string output = child->Output();
                    size_t count = 0;
                    for (size_t at = output.find("ON "); at != std::string::npos; at = output.find("ON ", at + 1))
                        ++count;
                    return count == static_cast<size_t>(round + 1);
                },
                kBound, kPoll))
                << child->Output();
            std::string output = child->Output();
            const std::string uniqueName = Line(output.substr(output.rfind("ON ")), "ON ");
            if (std::string(exports) == "1") {
                ASSERT_EQ(
                    testsupport::RunCommand({"/usr/bin/gdbus", "emit", "--session", "--dest", uniqueName,
                                             "--object-path", kServerPath, "--signal", "org.example.ServerTest.Ping"},
                                            bus.Env())
                        .code,
                    0);
                const testsupport::CommandResult ping = testsupport::RunCommand(
                    {"/usr/bin/gdbus", "call", "--session", "--dest", uniqueName, "--object-path", kServerPath,
                     "--timeout", "10", "--method", "org.example.ServerTest.Ping"},
                    bus.Env());
                EXPECT_NE(ping.output.find("('pong',)"), std::string::npos) << ping.output;
            }
            bus.Tell("called" + std::to_string(round));
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] {
                    const std::string now = child->Output();
                    size_t count = 0;
                    for (size_t at = now.find("CHECKED"); at != std::string::npos; at = now.find("CHECKED", at + 1))
                        ++count;
                    return count == static_cast<size_t>(round + 1);
                },
                kBound, kPoll))
                << child->Output();
            bus.Restart();
            bus.Tell("back" + std::to_string(round));
        }
        EXPECT_TRUE(Passed(*child));
    }
}

// The peer answers while the process's reading thread is held in a filter, and the bus
// goes right after: the answer and the end of the stream are read together.
TEST(BusRestart, AnswerReadWithTheEndOfTheConnectionIsReturned)
{
    RestartingBus bus;
    Peer peer(kPeerName, "session", bus.Env());
    auto child = testsupport::StartScenario("BusRestartChild.DISABLED_AnswerReadWithTheEndOfTheConnection", bus.Env());
    ASSERT_TRUE(testsupport::ChildSays(*child, "CALLING", kBound));
    ASSERT_TRUE(peer.WaitForRecord("answered", kBound));
    bus.Kill();
    EXPECT_TRUE(Passed(*child));
}

TEST(BusRestart, ClosedSharedConnectionThatNobodyHoldsIsReplaced)
{
    RestartingBus bus;
    auto child =
        testsupport::StartScenario("BusRestartChild.DISABLED_ClosedSharedConnectionThatNobodyHolds", bus.Env());
    ASSERT_TRUE(testsupport::ChildSays(*child, "SERVED", kBound));
    bus.Restart();
    bus.Tell("back");
    ASSERT_TRUE(testsupport::ChildSays(*child, "RENEWED", kBound));
    bus.Kill();
    bus.Tell("killed");
    ASSERT_TRUE(testsupport::ChildSays(*child, "DOWN", kBound));
    const long long restarted = bus.StartAgain();
    ASSERT_TRUE(testsupport::ChildResumesWithin(*child, restarted, kResumeMs, kBound));
    EXPECT_TRUE(Passed(*child));
}

// libdbus's handling of a closed connection unlocks the connection while it ends each open
// call, so two threads that meet it at once (one sending, one reading or draining) queue
// its "Disconnected" twice: a crash in a few of these deaths of the bus at most.
TEST(BusRestartStress, CallsOfSeveralThreadsSurviveManyRestarts)
{
    // About 1,200 deaths of the bus in 45 s on two busy cores; before the mend, four crashes
    // on average.
    constexpr int kProcesses = 40;
    constexpr int kRestartsEach = 30;
    constexpr auto kUp = std::chrono::milliseconds(15);
    constexpr auto kDown = std::chrono::milliseconds(5);
    for (int process = 0; process < kProcesses; ++process) {
        RestartingBus bus;
        auto child =
            testsupport::StartScenario("BusRestartChild.DISABLED_CallsOfSeveralThreadsThroughRestarts", bus.Env());
        ASSERT_TRUE(child->WaitForOutput("SERVED", kBound)) << child->Output();
        for (int restart = 0; restart < kRestartsEach && child->Running(); ++restart) {
            std::this_thread::sleep_for(kUp);
            bus.Kill();
            std::this_thread::sleep_for(kDown);
            bus.StartAgain();
        }
        bus.Tell("stop");
        ASSERT_TRUE(Passed(*child)) << "in process " << process + 1 << " of " << kProcesses;
    }
}

// libdbus's handling of a lost connection, met by the loop's dispatch and by a worker's
// call at once, queues a null link: a crash. Every server here must end with 1.
TEST(BusRestartStress, ServersInTheirLoopsUnderLoadEndWithOne)
{
    constexpr int kProcesses = 30;
    int crashes = 0;
    std::string firstCrash;
    std::vector<long long> servingMs;
    for (int process = 0; process < kProcesses; ++process) {
        RestartingBus bus;
        const long long startedAt = testsupport::NowMs();
        auto child = testsupport::StartScenario("BusRestartChild.DISABLED_ServerInItsLoopUnderLoad", bus.Env());
        ASSERT_TRUE(child->WaitForOutput("SERVING", kBound)) << child->Output();
        servingMs.push_back(testsupport::NowMs() - startedAt);
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 10 * (process % 10)));
        bus.Kill();
        const int status = child->WaitExit(kBound);
        if (status != 1 && ++crashes == 1)
            firstCrash = "process " + std::to_string(process + 1) + ": status " + std::to_string(status) + "\n" +
                         child->Output().substr(0, 4000);
        EXPECT_EQ(child->Output().find("LOOP ENDED"), std::string::npos) << "StartLoop returned";
    }
    EXPECT_EQ(crashes, 0) << crashes << " of " << kProcesses << " ended otherwise; the first:\n" << firstCrash;
    // The workers' first calls, beside the loop as it starts, are answered at once (about
    // 20 ms from the start to the word): a worker that misses the loop's start waits for a
    // look of its own, up to 4 s. Judged on the 27th of 30, so that a moment's load does
    // not count.
    std::sort(servingMs.begin(), servingMs.end());
    const long long nearlyAllMs = servingMs[servingMs.size() * 9 / 10];
    std::printf("serving after %lld ms (9 in 10), %lld ms (slowest)\n", nearlyAllMs, servingMs.back());
    EXPECT_LT(nearlyAllMs, SlowProgram() ? 5000 : 1000) << "the workers' first calls were slow";
}

}  // namespace
