// SPDX-License-Identifier: MIT
// Faults, each in a process of its own with bounded waits: the bus daemon dies
// under a waiting client, a running server and a listener; a new bus daemon
// takes the old address; a peer vanishes between call and reply.
#include <gtest/gtest.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "good_call.h"
#include "loop_probe.h"
#include "peer.h"
#include "private_bus.h"
#include "restarting_bus.h"
#include "scenario.h"
#include "server_object.h"
#include "syslog_capture.h"
#include "under_valgrind.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "wait.h"

using testsupport::ChildProcess;
using testsupport::Peer;
using testsupport::PrivateBus;
using vexanetsdk::dbus::DBusClient;

namespace {

const char kPeerName[] = "org.example.Peer";
constexpr auto kBound = std::chrono::seconds(10);

// How soon after the bus's death a waiting call returns: a moment, and under qemu (the
// cross runs set its loader prefix), valgrind or a sanitizer, on a busy machine, the slow
// program's.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
long long LossBoundMs() { return kSanitized || VEXA_UNDER_VALGRIND() || std::getenv("QEMU_LD_PREFIX") ? 2500 : 1000; }

// Peer, StartScenario and WaitUntilDispatching all get this same map, which brings the separate
// processes together on one private bus.
std::map<std::string, std::string> OnBus(const PrivateBus& bus)
{
    return {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}};
}

// ---- The bus dies while a client waits for a reply ---------------------------------------

TEST(FaultChild, DISABLED_WaitForAReplyThatNeverComes)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    ASSERT_EQ(client.NewMessage("Hang"), 0);
    const long long start = testsupport::NowMs();
    const int result = client.SendMessage(true, 60000);
    // The monotonic clock is the machine's: the parent compares the end with the kill.
    const long long end = testsupport::NowMs();
    std::printf("RESULT %d after %lld ms at %lld\n", result, end - start, end);
    std::fflush(stdout);
    EXPECT_LT(result, 0);
    std::string value;
    EXPECT_EQ(client.GetReply(value), -1);
}

TEST(Fault, BusDiesWhileAClientWaitsForAReply)
{
    PrivateBus bus("permissive.conf");
    Peer peer(kPeerName, "session", OnBus(bus));
    auto child = testsupport::StartScenario("FaultChild.DISABLED_WaitForAReplyThatNeverComes", OnBus(bus));
    ASSERT_TRUE(peer.WaitForRecord("Hang - noreply=0 ()", kBound)) << child->Output();
    const long long killedAt = testsupport::NowMs();
    bus.Kill();
    ASSERT_TRUE(child->WaitForOutput("RESULT ", kBound)) << child->Output();
    const std::string output = child->Output();
    int result = 0;
    long long ms = -1, endedAt = 0;
    ASSERT_EQ(
        std::sscanf(output.c_str() + output.find("RESULT "), "RESULT %d after %lld ms at %lld", &result, &ms, &endedAt),
        3);
    EXPECT_LT(result, 0);
    EXPECT_LT(ms, 5000) << "SendMessage waited on after the bus had gone";
    EXPECT_LT(endedAt - killedAt, LossBoundMs()) << "SendMessage noticed the loss late";
    EXPECT_EQ(testsupport::CountSyslog(
                  output, LOG_ERR, "dbus_client.cpp",
                  "Failed to send message: Connection was disconnected before a reply was received (-1)"),
              1u)
        << output;
    EXPECT_EQ(child->WaitExit(kBound), 0) << output;
}

// ---- The bus dies under a running server, and under a listener ---------------------------

TEST(FaultChild, DISABLED_ServeUntilTheBusDies)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    vexanetsdk::dbus::DBusServer server("org.example.Dying", "/org/example/Dying", DBUS_BUS_SESSION);
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    std::printf("SERVING\n");
    std::fflush(stdout);
    // The process is expected to end inside this call, so the line printed after it serves as
    // evidence that the loop returned.
    server.StartLoop();
    std::printf("LOOP ENDED\n");
    std::fflush(stdout);
    g_object_unref(object);
}

TEST(FaultChild, DISABLED_ListenUntilTheBusDies)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    std::printf("LISTENING\n");
    std::fflush(stdout);
    client.AddSignalHandler();
}

// libdbus ends a process whose shared bus connection is lost (exit code 1, once the
// loop dispatches the disconnection): a daemon is restarted by its supervisor.
TEST(Fault, BusDiesUnderARunningServerOrAListener)
{
    for (const char* scenario :
         {"FaultChild.DISABLED_ServeUntilTheBusDies", "FaultChild.DISABLED_ListenUntilTheBusDies"}) {
        SCOPED_TRACE(scenario);
        // Each scenario kills its bus, so each needs a fresh one.
        PrivateBus bus("permissive.conf");
        auto child = testsupport::StartScenario(scenario, OnBus(bus));
        // Inside its loop: the loop answers a Ping.
        ASSERT_TRUE(testsupport::WaitUntilDispatching(child->Pid(), OnBus(bus), kBound)) << child->Output();
        const long long killed = testsupport::NowMs();
        bus.Kill();
        EXPECT_EQ(child->WaitExit(kBound), 1) << child->Output();
        EXPECT_LT(testsupport::NowMs() - killed, 5000);
        EXPECT_EQ(child->Output().find("LOOP ENDED"), std::string::npos) << "StartLoop returned";
    }
}

// ---- A new bus daemon at the old address -------------------------------------------------

TEST(FaultChild, DISABLED_UseTheBus)
{
    VEXA_CHILD_SCENARIO();
    // The bus daemon itself owns this name, so the readiness check depends on the new bus alone;
    // the call on the next line also needs the peer.
    DBusClient client("org.freedesktop.DBus", "/", "a.b", DBUS_BUS_SESSION);
    EXPECT_TRUE(client.IsServerReady());
    EXPECT_TRUE(testsupport::GoodCallWorks(kPeerName));
}

TEST(Fault, NewBusDaemonAtTheSameAddress)
{
    testsupport::RestartingBus bus;
    // Round 0 uses the first daemon and round 1 its successor. The peer lives for one round, since
    // its connection ends with its bus, and each scenario run is a new process.
    for (int generation = 0; generation < 2; ++generation) {
        SCOPED_TRACE(generation);
        if (generation > 0)
            bus.Restart();
        Peer peer(kPeerName, "session", bus.Env());
        EXPECT_TRUE(testsupport::ScenarioPasses("FaultChild.DISABLED_UseTheBus", bus.Env()));
    }
}

// ---- A peer vanishes between call and reply ----------------------------------------------

TEST(Fault, PeerVanishesBetweenCallAndReply)
{
    // This test runs in the test process itself, so earlier lines must go before exactly one can
    // be expected.
    testsupport::SyslogCapture::Clear();
    auto peer = std::unique_ptr<Peer>(new Peer("org.example.Vanishing"));
    DBusClient client("org.example.Vanishing", testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    // SendMessage blocks this thread, so a second one stops the peer, and only once the call is on
    // record there.
    std::thread killer([&] {
        if (peer->WaitForRecord("Hang - noreply=0 ()", kBound))
            peer->Stop();
    });
    ASSERT_EQ(client.NewMessage("Hang"), 0);
    const long long start = testsupport::NowMs();
    EXPECT_EQ(client.SendMessage(true, 60000), -1);
    EXPECT_LT(testsupport::NowMs() - start, 5000);
    // The thread uses the peer by reference, so it must end before the peer is destroyed.
    killer.join();
    const auto lines = testsupport::SyslogCapture::Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The bus daemon words this error, so the text depends on which implementation is running.
    EXPECT_EQ(lines[0].message,
              testsupport::BusDaemonIsBroker()
                  ? "Failed to send message: Remote peer disconnected (-1)"
                  : "Failed to send message: Message recipient disconnected from message bus without replying (-1)");
}

}  // namespace
