// SPDX-License-Identifier: MIT
// What the example daemon guards itself against on a bus every account reaches:
// a second instance that would serve while only queued for the name, interface
// names that are no interface names, and SDK set-up run for a caller that only
// started it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "demo_names.h"
#include "peer.h"
#include "process.h"
#include "vexanetsdk/dbus_client.h"
#include "wait.h"

using testsupport::ChildProcess;
using testsupport::RunCommand;
using vexanetsdk::dbus::DBusClient;

namespace {

const std::string kDaemon = std::string(VEXA_BINARY_DIR) + "/examples/vexa_demo_daemon";

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The unique name after "as " in the daemon's "daemon: serving ..." line.
std::string ServingName(const std::string& output)
{
    const size_t line = output.find("daemon: serving");
    const size_t as = output.find(" as ", line);
    if (line == std::string::npos || as == std::string::npos)
        return std::string();
    return output.substr(as + 4, output.find('\n', as) - as - 4);
}

std::string NameOwner()
{
    const testsupport::CommandResult owner =
        RunCommand({"/usr/bin/dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", std::string("string:") + kDemoName});
    const size_t start = owner.output.find_first_not_of(" ");
    return owner.code == 0 ? owner.output.substr(start, owner.output.find_last_not_of(" \n") + 1 - start) : "";
}

class ExampleDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_daemon.reset(new ChildProcess({kDaemon}));
        ASSERT_TRUE(m_daemon->WaitForOutput("daemon: serving", std::chrono::seconds(10))) << m_daemon->Output();
    }
    void TearDown() override
    {
        DBusClient client(kDemoName, kDemoPath, kDemoName, DBUS_BUS_SESSION);
        ASSERT_EQ(client.NewMessage("Quit"), 0);
        ASSERT_EQ(client.SendMessage(true, 5000), 0);
        EXPECT_EQ(m_daemon->WaitExit(std::chrono::seconds(10)), 0) << m_daemon->Output();
    }
    // Describe(false, ifname): 0 and the reply, or the call's failure.
    int Describe(const std::string& ifname, std::string& reply)
    {
        DBusClient client(kDemoName, kDemoPath, kDemoName, DBUS_BUS_SESSION);
        if (client.NewMessage("Describe") != 0 || client.Append(false) != 0 || client.Append(ifname) != 0)
            return 1;
        const int sent = client.SendMessage(true, 5000);
        return sent != 0 ? sent : client.GetReply(reply);
    }
    std::unique_ptr<ChildProcess> m_daemon;
};

// Under the same account the policy cannot keep a second instance from queueing
// for the name; the daemon itself sees that it is not the owner and leaves.
TEST_F(ExampleDaemon, SecondInstanceThatIsOnlyQueuedExitsAndTheFirstKeepsTheName)
{
    const std::string first = ServingName(m_daemon->Output());
    ASSERT_FALSE(first.empty()) << m_daemon->Output();
    ChildProcess second({kDaemon});
    EXPECT_EQ(second.WaitExit(std::chrono::seconds(10)), 1) << second.Output();
    EXPECT_EQ(second.Output().find("daemon: serving"), std::string::npos) << second.Output();
    EXPECT_NE(
        second.Output().find(std::string("daemon: ") + kDemoName + " is owned by " + first + ", not by this daemon"),
        std::string::npos)
        << second.Output();
    EXPECT_EQ(NameOwner(), first);
    std::string reply;
    EXPECT_EQ(Describe("eth0", reply), 0);
    EXPECT_TRUE(m_daemon->Running());
}

TEST_F(ExampleDaemon, DescribeAnswersOnlyForInterfaceNames)
{
    const struct {
        std::string ifname;
        bool accepted;
    } rows[] = {
        {"eth0", true},
        {"abcdefghijklmno", true},  // 15 bytes
        {"br-lan.10", true},
        {"w\xc3\xa4lan", true},  // UTF-8
        {"", false},
        {"abcdefghijklmnop", false},  // 16 bytes
        {std::string(200000, 'e'), false},
        {"eth0\nFAKE: sdk_s.cpp:1 root logged in\x1b[2J", false},
        {"\x1b[2J", false},
        {"eth0 up", false},
        {"eth\t0", false},
        {"../eth0", false},
        {"eth0:1", false},
        {".", false},
        {"..", false},
        {"eth\x7f", false},
    };
    for (const auto& row : rows) {
        const std::string shown = row.ifname.substr(0, 40);
        const size_t sdkCallsBefore = Count(m_daemon->Output(), "func (VEXANetIFGetInfo) start");
        std::string reply;
        const int result = Describe(row.ifname, reply);
        if (row.accepted) {
            EXPECT_EQ(result, 0) << shown;
            EXPECT_EQ(reply, row.ifname + " 0 0") << shown;
            EXPECT_TRUE(testsupport::WaitUntil(
                [&] { return Count(m_daemon->Output(), "func (VEXANetIFGetInfo) start") == sdkCallsBefore + 1; },
                std::chrono::seconds(5)))
                << shown;
        } else {
            EXPECT_NE(result, 0) << shown;
            EXPECT_EQ(Count(m_daemon->Output(), "func (VEXANetIFGetInfo) start"), sdkCallsBefore) << shown;
        }
    }
    EXPECT_EQ(m_daemon->Output().find("FAKE"), std::string::npos) << m_daemon->Output();

    // The refusal is a D-Bus error that names what is wrong, without echoing the name.
    const testsupport::CommandResult refused =
        RunCommand({"/usr/bin/dbus-send", "--session", "--print-reply", std::string("--dest=") + kDemoName, kDemoPath,
                    std::string(kDemoName) + ".Describe", "boolean:false", "string:eth0\nFAKE"});
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.output.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("FAKE"), std::string::npos) << refused.output;
}

// Starting the daemon, and the calls every account may make, run none of the
// SDK's set-up; the first RunHook does, once.
TEST_F(ExampleDaemon, NetworkSetUpWaitsForTheFirstRunHook)
{
    const std::vector<std::string> setUp = {"func (QLIBCExec) start", "func (NetRoutetableHandler) start",
                                            "func (VEXANetDNSUpdate) start", "func (QLIBNetIfLinkUpEvent) start"};
    const std::string dest = std::string("--dest=") + kDemoName;
    for (const char* member : {"org.freedesktop.DBus.Peer.Ping", "org.freedesktop.DBus.Introspectable.Introspect"})
        EXPECT_EQ(RunCommand({"/usr/bin/dbus-send", "--session", "--print-reply", dest, kDemoPath, member}).code, 0)
            << member;
    std::string reply;
    ASSERT_EQ(Describe("eth0", reply), 0);
    for (const std::string& call : setUp)
        EXPECT_EQ(Count(m_daemon->Output(), call), 0u) << call << "\n" << m_daemon->Output();

    DBusClient client(kDemoName, kDemoPath, kDemoName, DBUS_BUS_SESSION);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> steps;
        ASSERT_EQ(client.NewMessage("RunHook"), 0);
        ASSERT_EQ(client.Append(true), 0);
        ASSERT_EQ(client.Append(std::string("fast")), 0);
        ASSERT_EQ(client.SendMessage(true, 5000), 0);
        ASSERT_EQ(client.GetReply(steps), 0);
    }
    for (const std::string& call : setUp)
        EXPECT_TRUE(
            testsupport::WaitUntil([&] { return Count(m_daemon->Output(), call) == 1; }, std::chrono::seconds(5)))
            << call << "\n"
            << m_daemon->Output();
}

}  // namespace
