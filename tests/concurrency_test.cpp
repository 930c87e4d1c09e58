// SPDX-License-Identifier: MIT
// Threads of one process using the library at the same moment: dbus-glib's first
// use, clients sharing the connection, and StartLoop called on several threads.
// Each scenario runs in fresh child processes, since dbus-glib sets itself up once
// per process and a warmed-up process hides the races; a hang ends with the child's time-out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "good_call.h"
#include "peer.h"
#include "scenario.h"
#include "server_object.h"
#include "syslog_capture.h"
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

// Lets threads wait until all have arrived, so their next steps start together.
class StartLine {
public:
    explicit StartLine(int count) : m_waiting(count) {}
    void Arrive()
    {
        --m_waiting;
        while (m_waiting > 0)
            std::this_thread::yield();
    }

private:
    std::atomic<int> m_waiting;
};

// ---- Scenarios, each in a process of its own ---------------------------------------------

// Eight threads build the process's first clients and servers at once and use them.
TEST(ConcurrencyChild, DISABLED_FirstClientsAndServersOnEightThreads)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kThreads = 8;
    StartLine start(kThreads);
    std::atomic<int> working{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.Arrive();
            if (t % 2 == 0) {
                working += static_cast<bool>(testsupport::GoodCallWorks(kPeerName));
            } else {
                const std::string name = "org.example.Concurrent" + std::to_string(t);
                Server server(name.c_str(), "/org/example/Concurrent", DBUS_BUS_SESSION);
                working += server.GetBusName() != nullptr && server.GetConnectionName() != nullptr;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(working, kThreads);
    EXPECT_TRUE(SyslogCapture::ErrorMessages("dbus_client.cpp").empty());
}

// Eight clients on eight threads share the connection for many calls.
TEST(ConcurrencyChild, DISABLED_ClientsOnSeveralThreadsShareTheConnection)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kThreads = 8;
    constexpr int kCalls = 100;
    StartLine start(kThreads);
    std::atomic<int> correct{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.Arrive();
            DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
            for (int i = 0; i < kCalls; ++i) {
                const std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
                std::string value;
                if (client.NewMessage("Echo") == 0 && client.Append(text) == 0 && client.Append(i % 2 == 0) == 0 &&
                    client.SendMessage(true, 10000) == 0 && client.GetReply(value) == 0 &&
                    value == "('" + text + "', " + (i % 2 == 0 ? "true" : "false") + ")")
                    ++correct;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(correct, kThreads * kCalls);
    EXPECT_TRUE(SyslogCapture::ErrorMessages("dbus_client.cpp").empty());
}

// Gives the loop field a name for the test.
// Of four threads that call StartLoop together, exactly one runs, and one QuitLoop ends it.
TEST(ConcurrencyChild, DISABLED_StartLoopOnFourThreadsRunsOneLoop)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    ExposedServer server("org.example.Loops", "/org/example/Loops", DBUS_BUS_SESSION);
    for (int round = 0; round < kRounds; ++round) {
        StartLine start(kThreads);
        std::atomic<int> returned{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                start.Arrive();
                server.StartLoop();
                ++returned;
            });
        const bool othersReturned = WaitUntil([&] { return returned == kThreads - 1; }, std::chrono::seconds(5));
        const bool loopStored = WaitUntil([&] { return server.Loop() != nullptr; }, std::chrono::seconds(5));
        // Proves an absence: the fourth thread stays in its loop. One that wrongly
        // returned would have done so right after storing the loop, which has happened;
        // 1 ms a round over every round and process is enough to see it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool stillOne = returned == kThreads - 1;
        server.QuitLoop();
        const bool allReturned = WaitUntil([&] { return returned == kThreads; }, std::chrono::seconds(5));
        if (!othersReturned || !loopStored || !stillOne || !allReturned) {
            ADD_FAILURE() << "round " << round << ": " << returned << " of " << kThreads
                          << " returned; others returned at once: " << othersReturned << ", loop stored: " << loopStored
                          << ", after one QuitLoop all returned: " << allReturned;
            // A thread still inside a loop cannot be joined: end the process here.
            std::fflush(stdout);
            _exit(1);
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(server.Loop(), nullptr);
    }
}

class ConcurrencyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peer = new Peer(kPeerName); }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }
    using Peer = testsupport::Peer;
    static Peer* s_peer;
};
ConcurrencyTest::Peer* ConcurrencyTest::s_peer = nullptr;

TEST_F(ConcurrencyTest, FirstClientsAndServersOnEightThreads)
{
    EXPECT_TRUE(PassesInFreshProcesses("ConcurrencyChild.DISABLED_FirstClientsAndServersOnEightThreads", 40));
}

TEST_F(ConcurrencyTest, ClientsOnSeveralThreadsShareTheConnection)
{
    EXPECT_TRUE(PassesInFreshProcesses("ConcurrencyChild.DISABLED_ClientsOnSeveralThreadsShareTheConnection", 12));
}

TEST_F(ConcurrencyTest, StartLoopOnSeveralThreadsRunsOneLoop)
{
    EXPECT_TRUE(PassesInFreshProcesses("ConcurrencyChild.DISABLED_StartLoopOnFourThreadsRunsOneLoop", 4));
}

}  // namespace
