// SPDX-License-Identifier: MIT
// A method return or error that bears the path of an exported object and no member,
// unrequested or as the late answer of a call that timed out: dbus-glib's object handler
// would read it as a method call and crash. The daemon lives on and answers its next call,
// with and without a main loop. Each case in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "peer.h"
#include "scenario.h"
#include "server_object.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "wait.h"

using vexanetsdk::dbus::DBusClient;
using Server = vexanetsdk::dbus::DBusServer;

namespace {

const char kPeerName[] = "org.example.ReplyGuard.Peer";
const char kServerName[] = "org.example.ReplyGuard";
const char kServerPath[] = "/org/example/ReplyGuard";
constexpr auto kBound = std::chrono::seconds(20);

void Say(const char* word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

std::string Env(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }

// Makes the peer send the memberless reply, and returns once it has been dispatched: the
// answer that comes after it from the same peer has been read.
void Provoke(const Server& server)
{
    const std::string kind = Env("VEXA_REPLY_KIND");
    DBusClient peer(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    if (Env("VEXA_REPLY_LATE") == "1") {
        // The answer comes at 1000 ms, well after the call gave up at 100 ms.
        ASSERT_EQ(peer.NewMessage("LateWithPath"), 0);
        ASSERT_EQ(peer.Append("1000"), 0);
        ASSERT_EQ(peer.Append(kServerPath), 0);
        ASSERT_EQ(peer.Append(kind), 0);
        EXPECT_LT(peer.SendMessage(true, 100), 0);
        ASSERT_EQ(peer.NewMessage("Late"), 0);
        ASSERT_EQ(peer.Append("1500"), 0);
        ASSERT_EQ(peer.Append("1"), 0);
        EXPECT_EQ(peer.SendMessage(true, 5000), 0);
    } else {
        ASSERT_EQ(peer.NewMessage("SendReply"), 0);
        ASSERT_EQ(peer.Append(server.GetConnectionName()), 0);
        ASSERT_EQ(peer.Append(kServerPath), 0);
        ASSERT_EQ(peer.Append(kind), 0);
        EXPECT_EQ(peer.SendMessage(true, 5000), 0);
    }
    Say("PROVOKED");
}

TEST(ReplyGuardChild, DISABLED_MemberlessReplyAtTheExportedPath)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    if (Env("VEXA_REPLY_LOOP") == "1") {
        std::thread caller([&] { Provoke(server); });
        server.StartLoop();  // until the object's Quit
        caller.join();
    } else {
        Provoke(server);
        // Without a loop, the process's own calls dispatch what comes for the object.
        DBusClient busDaemon("org.freedesktop.DBus", "/", "org.freedesktop.DBus", DBUS_BUS_SESSION);
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                busDaemon.IsServerReady();
                return TheServerTestState().quitHandlerEndNs != 0;
            },
            kBound, std::chrono::milliseconds(20)));
    }
    Say("ENDED");
    g_object_unref(object);
}

struct MemberlessCase {
    const char* kind;  // "return" or "error"
    bool loop;
    bool late;  // the late answer of a call that gave up, rather than unrequested
};

class MemberlessReply : public ::testing::TestWithParam<MemberlessCase> {};

TEST_P(MemberlessReply, LeavesTheDaemonServing)
{
    const MemberlessCase& c = GetParam();
    testsupport::Peer peer(kPeerName);
    auto child = testsupport::StartScenario("ReplyGuardChild.DISABLED_MemberlessReplyAtTheExportedPath",
                                            {{"VEXA_REPLY_KIND", c.kind},
                                             {"VEXA_REPLY_LOOP", c.loop ? "1" : "0"},
                                             {"VEXA_REPLY_LATE", c.late ? "1" : "0"}});
    ASSERT_TRUE(child->WaitForOutput("PROVOKED", kBound)) << child->Output();
    const auto call = [](const char* method) {
        return testsupport::RunCommand({"/usr/bin/gdbus", "call", "--session", "--dest", kServerName, "--object-path",
                                        kServerPath, "--timeout", "10", "--method",
                                        std::string("org.example.ServerTest.") + method});
    };
    const testsupport::CommandResult ping = call("Ping");
    EXPECT_EQ(ping.code, 0) << ping.output << child->Output();
    EXPECT_NE(ping.output.find("('pong',)"), std::string::npos) << ping.output;
    call("Quit");
    EXPECT_EQ(child->WaitExit(kBound), 0) << child->Output();
    EXPECT_NE(child->Output().find("[  PASSED  ] 1 test."), std::string::npos) << child->Output();
}

const MemberlessCase kMemberlessCases[] = {
    {"return", false, false}, {"error", false, false}, {"return", true, false}, {"error", true, false},
    {"return", false, true},  {"error", false, true},  {"return", true, true},  {"error", true, true},
};

INSTANTIATE_TEST_SUITE_P(, MemberlessReply, ::testing::ValuesIn(kMemberlessCases),
                         [](const ::testing::TestParamInfo<MemberlessCase>& info) {
                             return std::string(info.param.late ? "Late" : "Unrequested") +
                                    (info.param.kind[0] == 'r' ? "Return" : "Error") +
                                    (info.param.loop ? "InLoop" : "WithoutLoop");
                         });

}  // namespace
