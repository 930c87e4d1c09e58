// SPDX-License-Identifier: MIT
// Load: many client processes on the example daemon at once, a storm of signals
// to one listener, and the memory of one client over many calls.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_names.h"
#include "process.h"
#include "process_memory.h"
#include "scenario.h"
#include "server_object.h"
#include "syslog_capture.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "wait.h"

using testsupport::ChildProcess;
using vexanetsdk::dbus::DBusClient;

namespace {

const std::string kBin = std::string(VEXA_BINARY_DIR);

std::unique_ptr<ChildProcess> StartDaemon()
{
    // The daemon's trace lines would fill its output file; keep its log quiet.
    std::unique_ptr<ChildProcess> daemon(new ChildProcess({kBin + "/examples/vexa_demo_daemon"}));
    EXPECT_TRUE(daemon->WaitForOutput("daemon: serving", std::chrono::seconds(10))) << daemon->Output();
    return daemon;
}

void StopDaemon(ChildProcess& daemon)
{
    DBusClient client(kDemoName, kDemoPath, kDemoName, DBUS_BUS_SESSION);
    ASSERT_EQ(client.NewMessage("Quit"), 0);
    ASSERT_EQ(client.SendMessage(true, 10000), 0);
    EXPECT_EQ(daemon.WaitExit(std::chrono::seconds(20)), 0);
}

TEST(Load, SixteenClientProcessesAThousandCallsEach)
{
    constexpr int kClients = 16;
    constexpr int kCalls = 1000;
    auto daemon = StartDaemon();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back(
            new ChildProcess({kBin + "/tests/load_client", std::to_string(i), std::to_string(kCalls)}));
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(clients[i]->WaitExit(std::chrono::seconds(300)), 0) << clients[i]->Output();
        EXPECT_NE(clients[i]->Output().find("client " + std::to_string(i) + ": 1000 of 1000 correct"),
                  std::string::npos)
            << clients[i]->Output();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("FIGURE load: %d clients x %d calls = %d calls in %.2f s (%.0f calls/s), all correct\n", kClients,
                kCalls, kClients * kCalls, seconds, kClients * kCalls / seconds);
    StopDaemon(*daemon);
}

TEST(LoadChild, DISABLED_Listen)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client("org.example.Storm", "/org/example/Storm", "org.example.Storm", DBUS_BUS_SESSION);
    client.AddSignalHandler();
}

TEST(Load, TenThousandHolasGiveTenThousandLines)
{
    constexpr size_t kSignals = 10000;
    GObject* object = NewServerTestObject();
    vexanetsdk::dbus::DBusServer server("org.example.Storm", "/org/example/Storm", DBUS_BUS_SESSION);
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    auto listener = testsupport::StartScenario("LoadChild.DISABLED_Listen");
    auto holas = [&] { return testsupport::CountSyslog(listener->Output(), LOG_ERR, "dbus_client.cpp", "Hola!"); };
    // The server's shared connection: a signal is written out when SendSignal returns.
    DBusConnection* shared = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
    ASSERT_NE(shared, nullptr);
    size_t leftToSend = 0;
    auto hola = [&] {
        ASSERT_EQ(server.NewSignal("Hola"), 0);
        ASSERT_EQ(server.SendSignal(), 0);
        leftToSend += dbus_connection_has_messages_to_send(shared) ? 1 : 0;
    };
    ASSERT_TRUE(testsupport::RepeatUntil(
        hola, [&] { return holas() > 0; }, 100, std::chrono::milliseconds(100)))
        << listener->Output();
    // Lets Holas of the attempts that were still on their way arrive: a barrier cannot
    // tell their lines from its own. An attempt goes out at most one wait of the repeat
    // (100 ms) before the first line shows; one later than this sleep shows as a line
    // too many below, a failure, never a pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t base = holas();

    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kSignals; ++i)
        hola();
    // Checked before the wait below, which never ends when signals stay queued.
    ASSERT_EQ(leftToSend, 0u) << "signals were still queued when SendSignal returned";
    testsupport::WaitUntil([&] { return holas() >= base + kSignals; }, std::chrono::seconds(120),
                           std::chrono::milliseconds(50));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One more as a barrier: the signals of one sender arrive in order.
    hola();
    testsupport::WaitUntil([&] { return holas() >= base + kSignals + 1; }, std::chrono::seconds(10),
                           std::chrono::milliseconds(10));
    EXPECT_EQ(holas() - base, kSignals + 1);
    std::printf("FIGURE signals: %zu sent, %zu Hola lines in %.2f s\n", kSignals, holas() - base - 1, seconds);
    dbus_connection_unref(shared);
    g_object_unref(object);
}

TEST(Load, AHundredThousandCallsKeepTheClientsMemoryFlat)
{
    constexpr int kWarmUp = 10000;
    constexpr int kCalls = 100000;
    auto daemon = StartDaemon();
    DBusClient client(kDemoName, kDemoPath, kDemoName, DBUS_BUS_SESSION);
    testsupport::SyslogCapture::Clear();
    long afterWarmUp = 0;
    int correct = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
        if (i == kWarmUp)
            afterWarmUp = testsupport::StatusKiB("VmRSS:");
        std::string reply;
        if (client.NewMessage("Describe") == 0 && client.Append(false) == 0 && client.Append("eth0") == 0 &&
            client.SendMessage(true, 20000) == 0 && client.GetReply(reply) == 0 && reply == "eth0 0 0")
            ++correct;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long atEnd = testsupport::StatusKiB("VmRSS:");
    std::printf("FIGURE memory: resident %ld KiB after %d calls, %ld KiB after %d (%+ld KiB), %.0f calls/s\n",
                afterWarmUp, kWarmUp, atEnd, kCalls, atEnd - afterWarmUp, kCalls / seconds);
    EXPECT_EQ(correct, kCalls);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back on purpose; their own leak check stands in.
#else
    EXPECT_LT(atEnd - afterWarmUp, 512) << "resident memory grew over the calls";
#endif
    EXPECT_TRUE(testsupport::SyslogCapture::Lines().empty());
    StopDaemon(*daemon);
}

}  // namespace
