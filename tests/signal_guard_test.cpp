// SPDX-License-Identifier: MIT
// Signals named like a method of an exported object run nothing, wherever dbus-glib
// finds the method's table; every other signal goes on to the filters added later.
// The signals come from a connection of the test's own on the same bus, which also
// makes the call after them: the bus keeps one sender's messages in order, so once
// the call is answered the process has dispatched every signal before it.
#include <dbus/dbus-glib-lowlevel.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"
#include "server_object.h"
#include "syslog_capture.h"
#include "vexanetsdk/dbus_server.h"

using testsupport::SyslogCapture;
using Server = vexanetsdk::dbus::DBusServer;

namespace {

using Members = std::vector<std::string>;
const char kInterface[] = "org.example.ServerTest";
constexpr int kCallTimeoutMs = 5000;

// StartLoop on a thread of its own, quit and joined when it goes.
class LoopThread {
public:
    explicit LoopThread(Server& server)
        : m_server(server), m_thread([this] {
              m_server.StartLoop();
              m_ended = true;
          })
    {
    }
    ~LoopThread()
    {
        m_server.QuitLoop();
        m_thread.join();
    }
    bool Ended() const { return m_ended; }

private:
    Server& m_server;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

// A connection of the test's own, the other end of the signals and calls.
class Sender {
public:
    Sender() : m_connection(dbus_bus_get_private(DBUS_BUS_SESSION, nullptr)) {}
    ~Sender()
    {
        if (m_connection) {
            dbus_connection_close(m_connection);
            dbus_connection_unref(m_connection);
        }
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    bool Connected() const { return m_connection != nullptr; }

    // A signal to destination (null broadcasts) with `strings` string arguments after
    // a boolean when `withBoolean`.
    void Signal(const char* destination, const std::string& path, const char* interface, const char* member,
                bool withBoolean, int strings)
    {
        DBusMessage* signal = dbus_message_new_signal(path.c_str(), interface, member);
        ASSERT_NE(signal, nullptr);
        dbus_message_set_destination(signal, destination);
        const dbus_bool_t flag = TRUE;
        const char* text = "from a signal";
        if (withBoolean)
            dbus_message_append_args(signal, DBUS_TYPE_BOOLEAN, &flag, DBUS_TYPE_INVALID);
        for (int i = 0; i < strings; ++i)
            dbus_message_append_args(signal, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        EXPECT_TRUE(dbus_connection_send(m_connection, signal, nullptr));
        dbus_message_unref(signal);
    }

    // Echo(true, "a call") on the object; its answer, or "" when none came.
    std::string Echo(const std::string& destination, const std::string& path)
    {
        DBusMessage* call = dbus_message_new_method_call(destination.c_str(), path.c_str(), kInterface, "Echo");
        const dbus_bool_t flag = TRUE;
        const char* text = "a call";
        dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &flag, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_connection, call, kCallTimeoutMs, nullptr);
        dbus_message_unref(call);
        const char* answer = nullptr;
        std::string result;
        if (reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &answer, DBUS_TYPE_INVALID))
            result = answer;
        if (reply)
            dbus_message_unref(reply);
        return result;
    }

private:
    DBusConnection* m_connection;
};

// The process's shared session connection with a plain filter added now, after any
// export, recording the members of the signals at path; and a match rule that brings
// the broadcasts at path to the process.
class LaterFilter {
public:
    explicit LaterFilter(const std::string& path)
        : m_shared(dbus_g_bus_get(DBUS_BUS_SESSION, nullptr)), m_path(path), m_rule("type='signal',path='" + path + "'")
    {
        dbus_bus_add_match(Raw(), m_rule.c_str(), nullptr);
        EXPECT_TRUE(dbus_connection_add_filter(Raw(), Record, this, nullptr));
    }
    ~LaterFilter()
    {
        dbus_connection_remove_filter(Raw(), Record, this);
        dbus_bus_remove_match(Raw(), m_rule.c_str(), nullptr);
        dbus_g_connection_unref(m_shared);
    }
    LaterFilter(const LaterFilter&) = delete;
    LaterFilter& operator=(const LaterFilter&) = delete;

    Members Take()
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        Members members;
        members.swap(m_members);
        return members;
    }

private:
    DBusConnection* Raw() const { return dbus_g_connection_get_connection(m_shared); }
    static DBusHandlerResult Record(DBusConnection*, DBusMessage* message, void* data)
    {
        auto* self = static_cast<LaterFilter*>(data);
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL &&
            dbus_message_has_path(message, self->m_path.c_str())) {
            const std::lock_guard<std::mutex> hold(self->m_mutex);
            self->m_members.emplace_back(dbus_message_get_member(message));
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    DBusGConnection* m_shared;
    std::string m_path;
    std::string m_rule;
    std::mutex m_mutex;
    Members m_members;
};

struct SignalCase {
    const char* interface;
    const char* member;
    bool withBoolean;
    int strings;
};

// Every method of the test object, with the arguments that would run it.
const SignalCase kEveryMethod[] = {
    {kInterface, "Ping", false, 0}, {kInterface, "Echo", true, 1},        {kInterface, "Quit", false, 0},
    {kInterface, "Do", false, 0},   {kInterface, "StartAgain", false, 0}, {kInterface, "CallOut", false, 0},
};

std::string Described(const SignalCase& c, bool unicast)
{
    return std::string(unicast ? "unicast " : "broadcast ") + c.interface + "." + c.member + " with " +
           (c.withBoolean ? "a boolean and " : "") + std::to_string(c.strings) + " strings";
}

class SignalGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SyslogCapture::Clear();
        static int counter = 0;
        ++counter;
        m_name = "org.example.Guarded" + std::to_string(counter);
        m_path = "/org/example/Guarded" + std::to_string(counter);
        ASSERT_TRUE(m_sender.Connected());
    }
    void TearDown() override { TheServerTestState().server = nullptr; }

    // Sends the signal, unicast to the server's name or broadcast, then a call to the
    // object; checks that the object ran the call alone and that the later filter saw
    // the signal exactly when `reachesLaterFilters`.
    void ExpectSignal(LaterFilter& filter, const LoopThread& loop, const SignalCase& c, bool unicast,
                      bool reachesLaterFilters)
    {
        SCOPED_TRACE(Described(c, unicast));
        const int callsBefore = TheServerTestState().calls;
        m_sender.Signal(unicast ? m_name.c_str() : nullptr, m_path, c.interface, c.member, c.withBoolean, c.strings);
        EXPECT_EQ(m_sender.Echo(m_name, m_path), "true a call");
        EXPECT_EQ(TheServerTestState().calls, callsBefore + 1) << "the signal ran a method";
        EXPECT_FALSE(loop.Ended()) << "the signal ended the loop";
        EXPECT_EQ(filter.Take(), reachesLaterFilters ? Members{c.member} : Members{});
    }

    std::string m_name;
    std::string m_path;
    Sender m_sender;
};

TEST_F(SignalGuardTest, EveryMethodsNameRunsNothingWhereverItsTableIs)
{
    ASSERT_EQ(sizeof kEveryMethod / sizeof kEveryMethod[0], static_cast<size_t>(ServerTestObjectInfo()->n_method_infos))
        << "a method of the test object is missing from the table";
    for (const ServerTestFixture& fixture : kServerTestFixtures) {
        SCOPED_TRACE(fixture.label);
        SetUp();
        GObject* object = fixture.newObject();
        Server server(m_name.c_str(), m_path.c_str(), DBUS_BUS_SESSION);
        TheServerTestState().server = &server;
        ASSERT_TRUE(server.Initialize(fixture.tableType(), fixture.info(), object));
        LaterFilter filter(m_path);
        {
            LoopThread loop(server);
            for (const SignalCase& c : kEveryMethod)
                for (bool unicast : {true, false})
                    ExpectSignal(filter, loop, c, unicast, false);
        }
        EXPECT_TRUE(SyslogCapture::ErrorMessages("dbus_server.cpp").empty());
        g_object_unref(object);
        if (HasFailure())
            break;
    }
}

// What no method of the object would take goes on to the filters added later, and still runs nothing.
TEST_F(SignalGuardTest, SignalsThatNoMethodTakesReachLaterFilters)
{
    const SignalCase cases[] = {
        {"org.example.Other", "Echo", true, 1},  // a method's name and arguments on another interface
        {"org.example.Other", "Quit", false, 0}, {kInterface, "Echo", true, 2},  // more arguments than the method takes
        {kInterface, "Ping", false, 1},          {kInterface, "Echo", true, 0},  // fewer
        {kInterface, "PingAgain", false, 0},  // a member that only begins like a method's name
        {kInterface, "QuitNow", false, 0},       {kInterface, "Qui", false, 0},  // and one a method's name begins with
    };
    GObject* object = NewServerTestObject();
    Server server(m_name.c_str(), m_path.c_str(), DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    LaterFilter filter(m_path);
    {
        LoopThread loop(server);
        for (const SignalCase& c : cases)
            for (bool unicast : {true, false})
                ExpectSignal(filter, loop, c, unicast, true);
    }
    g_object_unref(object);
}

// Once the object is finalised, dbus-glib lets its path go: a method's name there is a
// signal like any other.
TEST_F(SignalGuardTest, AtAFinalisedObjectsPathMethodNamesReachLaterFilters)
{
    GObject* object = NewServerTestObject();
    Server server(m_name.c_str(), m_path.c_str(), DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    g_object_unref(object);
    // The call goes to an object at a path of its own, served by the same connection.
    const std::string servedPath = m_path + "/Served";
    GObject* served = NewServerTestObject();
    Server runner((m_name + ".Runner").c_str(), servedPath.c_str(), DBUS_BUS_SESSION);
    ASSERT_TRUE(runner.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), served));
    TheServerTestState().server = &runner;
    LaterFilter filter(m_path);
    {
        LoopThread loop(runner);
        for (bool unicast : {true, false}) {
            m_sender.Signal(unicast ? m_name.c_str() : nullptr, m_path, kInterface, "Quit", false, 0);
            EXPECT_EQ(m_sender.Echo(m_name + ".Runner", servedPath), "true a call");
            EXPECT_EQ(filter.Take(), Members{"Quit"}) << (unicast ? "unicast" : "broadcast");
            EXPECT_FALSE(loop.Ended());
        }
    }
    g_object_unref(served);
}

// The export was refused after the path was held and the guard put in place (the name
// is not UTF-8): a method's name at the path leaves the process running, runs nothing
// and reaches later filters. In a child, since a guard that read a half-made record of
// the export could end the process.
TEST(SignalGuardChild, DISABLED_AfterARefusedInitialize)
{
    VEXA_CHILD_SCENARIO();
    const std::string path = "/org/example/Refused";
    GObject* object = NewServerTestObject();
    Server refused("org.example.Refused\xff", path.c_str(), DBUS_BUS_SESSION);
    EXPECT_FALSE(refused.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    EXPECT_EQ(SyslogCapture::ErrorMessages("dbus_server.cpp"),
              Members{"Failed to acquire org.example.Refused\\xff: the name is not valid UTF-8"});
    GObject* served = NewServerTestObject();
    Server runner("org.example.Runner", "/org/example/Runner", DBUS_BUS_SESSION);
    ASSERT_TRUE(runner.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), served));
    TheServerTestState().server = &runner;
    LaterFilter filter(path);
    Sender sender;
    ASSERT_TRUE(sender.Connected());
    {
        LoopThread loop(runner);
        for (bool unicast : {true, false}) {
            SCOPED_TRACE(unicast ? "unicast" : "broadcast");
            const int callsBefore = TheServerTestState().calls;
            sender.Signal(unicast ? refused.GetConnectionName() : nullptr, path, kInterface, "Quit", false, 0);
            sender.Signal(unicast ? refused.GetConnectionName() : nullptr, path, kInterface, "Echo", true, 1);
            EXPECT_EQ(sender.Echo("org.example.Runner", "/org/example/Runner"), "true a call");
            EXPECT_EQ(TheServerTestState().calls, callsBefore + 1) << "a signal ran a method";
            EXPECT_EQ(filter.Take(), (Members{"Quit", "Echo"}));
            EXPECT_FALSE(loop.Ended());
        }
    }
    TheServerTestState().server = nullptr;
    g_object_unref(served);
    g_object_unref(object);
}

TEST(SignalGuardScenario, AfterARefusedInitialize)
{
    EXPECT_TRUE(testsupport::ScenarioPasses("SignalGuardChild.DISABLED_AfterARefusedInitialize"));
}

}  // namespace
