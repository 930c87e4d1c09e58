// SPDX-License-Identifier: MIT
// The example daemon (a DBusServer) in a process of its own, called by DBusClient
// in this one, and heard by a listener process in AddSignalHandler.
#include <gtest/gtest.h>
#include <syslog.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_names.h"
#include "peer.h"
#include "process.h"
#include "scenario.h"
#include "syslog_capture.h"
#include "vexanetsdk/dbus_client.h"
#include "wait.h"

using testsupport::ChildProcess;
using vexanetsdk::dbus::DBusClient;

namespace {

const std::string kExamples = std::string(VEXA_BINARY_DIR) + "/examples/";

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_daemon.reset(new ChildProcess({kExamples + "vexa_demo_daemon"}));
        ASSERT_TRUE(m_daemon->WaitForOutput("daemon: serving", std::chrono::seconds(10))) << m_daemon->Output();
    }
    void TearDown() override
    {
        DBusClient client(kDemoName, kDemoPath, kDemoName, DBUS_BUS_SESSION);
        ASSERT_EQ(client.NewMessage("Quit"), 0);
        ASSERT_EQ(client.SendMessage(true, 5000), 0);
        EXPECT_EQ(m_daemon->WaitExit(std::chrono::seconds(10)), 0) << m_daemon->Output();
    }
    std::unique_ptr<ChildProcess> m_daemon;
};

TEST_F(EndToEnd, ClientCallsTheDaemonWithBooleansAndStrings)
{
    DBusClient client(kDemoName, kDemoPath, kDemoName, DBUS_BUS_SESSION);
    ASSERT_TRUE(client.IsServerReady());

    const struct {
        bool verbose;
        const char* ifname;
        const char* expected;
    } describes[] = {
        {false, "wlan1", "wlan1 0 0"},
        {true, "lo", "interface lo: info result 0, dhcp result 0"},
    };
    for (const auto& c : describes) {
        std::string reply;
        ASSERT_EQ(client.NewMessage("Describe"), 0);
        ASSERT_EQ(client.Append(c.verbose), 0);
        ASSERT_EQ(client.Append(c.ifname), 0);
        ASSERT_EQ(client.SendMessage(true, 5000), 0);
        ASSERT_EQ(client.GetReply(reply), 0);
        EXPECT_EQ(reply, c.expected);
    }

    std::vector<std::string> steps;
    ASSERT_EQ(client.NewMessage("RunHook"), 0);
    ASSERT_EQ(client.Append(true), 0);
    ASSERT_EQ(client.Append(std::string("slow")), 0);
    ASSERT_EQ(client.SendMessage(true, 5000), 0);
    ASSERT_EQ(client.GetReply(steps), 0);
    EXPECT_EQ(steps, (std::vector<std::string>{"opened demo plug-in", "mode=slow taken"}));

    // The daemon's handlers ran the serialised wrappers, whose traces it logs.
    EXPECT_TRUE(m_daemon->WaitForOutput("func (BlVEXALnxIsDHCP) end", std::chrono::seconds(5))) << m_daemon->Output();
}

// The example client's conversation gives the answers that the demo expects.
TEST_F(EndToEnd, ExampleClientGivesTheDemosAnswers)
{
    const testsupport::CommandResult talk = testsupport::RunCommand({kExamples + "vexa_demo_client", "talk"});
    ASSERT_EQ(talk.code, 0) << talk.output;
    std::ifstream answers(std::string(VEXA_SOURCE_DIR) + "/examples/demo_answers.txt");
    size_t count = 0;
    for (std::string answer; std::getline(answers, answer); ++count)
        EXPECT_NE(talk.output.find(answer + "\n"), std::string::npos) << answer << "\n" << talk.output;
    EXPECT_EQ(count, 2u);
}

TEST(EndToEndChild, DISABLED_Listen)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client(kDemoName, kDemoPath, kDemoName, DBUS_BUS_SESSION);
    client.AddSignalHandler();
    ADD_FAILURE() << "AddSignalHandler returned";
}

TEST_F(EndToEnd, EachHolaOfTheDaemonGivesTheListenerOneLine)
{
    auto listener = testsupport::StartScenario("EndToEndChild.DISABLED_Listen");
    DBusClient client(kDemoName, kDemoPath, kDemoName, DBUS_BUS_SESSION);
    auto holas = [&] { return testsupport::CountSyslog(listener->Output(), LOG_ERR, "dbus_client.cpp", "Hola!"); };
    auto sayHola = [&] {
        ASSERT_EQ(client.NewMessage("SayHola"), 0);
        ASSERT_EQ(client.SendMessage(true, 5000), 0);
    };
    auto waitFor = [&](size_t count, std::chrono::milliseconds timeout) {
        return testsupport::WaitUntil([&] { return holas() >= count; }, timeout, std::chrono::milliseconds(10));
    };
    // Until the listener's subscription is in place, a Hola reaches nobody.
    ASSERT_TRUE(testsupport::RepeatUntil(
        sayHola, [&] { return holas() >= 1; }, 50, std::chrono::milliseconds(300)))
        << listener->Output();
    // Lets Holas of the attempts that were still on their way arrive: a barrier cannot
    // tell their lines from its own. An attempt goes out at most one wait of the repeat
    // (300 ms) before the first line shows and takes milliseconds to arrive; one later
    // than this sleep shows as a line too many below, a failure, never a pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t base = holas();

    sayHola();
    // A second one as a barrier: signals from one sender arrive in order.
    sayHola();
    EXPECT_TRUE(waitFor(base + 2, std::chrono::seconds(5)));
    EXPECT_EQ(holas(), base + 2) << listener->Output();
    EXPECT_TRUE(listener->Running());
}

}  // namespace
