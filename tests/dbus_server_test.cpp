// Server against real peers: gdbus calls into the exported object,
// dbus-monitor watching its signals, and buses that refuse or are missing.
#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "private_bus.h"
#include "scenario.h"
#include "server_object.h"
#include "syslog_capture.h"
#include "vexanetsdk/dbus_server.h"
#include "wait.h"

#include <dbus/dbus-glib-lowlevel.h>

using testsupport::LogLine;
using testsupport::RunCommand;
using testsupport::SyslogCapture;
// libdbus has a DBusServer of its own in the global namespace.
using Server = vexanetsdk::dbus::DBusServer;

namespace {

using Messages = std::vector<std::string>;
constexpr auto kBound = std::chrono::seconds(10);

Messages ErrorMessages() { return SyslogCapture::ErrorMessages("dbus_server.cpp"); }

// Runs StartLoop on a thread of its own.
class LoopThread {
public:
    explicit LoopThread(Server& server) : m_server(server)
    {
        m_thread = std::thread([this] {
            m_id = static_cast<unsigned long>(pthread_self());
            m_server.StartLoop();
            m_endNs = testsupport::NowNs();
            m_ended = true;
        });
    }
    ~LoopThread()
    {
        if (!m_ended)
            m_server.QuitLoop();
        if (!WaitEnded(kBound))
            ADD_FAILURE() << "the loop did not end";
        m_thread.join();
    }
    bool WaitEnded(std::chrono::milliseconds timeout)
    {
        return testsupport::WaitUntil([this] { return m_ended.load(); }, timeout);
    }
    bool Ended() const { return m_ended; }
    unsigned long Id() const { return m_id; }
    long long EndNs() const { return m_endNs; }

private:
    Server& m_server;
    std::atomic<bool> m_ended{false};
    std::atomic<unsigned long> m_id{0};
    std::atomic<long long> m_endNs{0};
    std::thread m_thread;
};

testsupport::CommandResult Gdbus(const std::string& name, const std::string& path, const std::string& method,
                                 const std::vector<std::string>& args = {})
{
    std::vector<std::string> argv = {"/usr/bin/gdbus",
                                     "call",
                                     "--session",
                                     "--dest",
                                     name,
                                     "--object-path",
                                     path,
                                     "--timeout",
                                     "10",
                                     "--method",
                                     "org.example.ServerTest." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

std::string NameOwner(const std::string& name)
{
    const testsupport::CommandResult result =
        RunCommand({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", name});
    return result.code == 0 ? result.output : "";
}

// Sees the loop pointer, to quit right after StartLoop has stored it.
class ExposedServer : public Server {
public:
    using Server::Server;
    bool LoopStored() { return g_atomic_pointer_get(&m_loop) != nullptr; }
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SyslogCapture::Clear();
        static int counter = 0;
        ++counter;
        m_name = "org.example.Server" + std::to_string(counter);
        m_path = "/org/example/Server" + std::to_string(counter);
        m_object = NewServerTestObject();
    }
    void TearDown() override
    {
        TheServerTestState().server = nullptr;
        TheServerTestState().loopHeld = nullptr;
        g_object_unref(m_object);
    }
    std::unique_ptr<Server> InitializedServer()
    {
        std::unique_ptr<Server> server(new Server(m_name.c_str(), m_path.c_str(), DBUS_BUS_SESSION));
        TheServerTestState().server = server.get();
        EXPECT_TRUE(server->Initialize(ServerTestObjectType(), ServerTestObjectInfo(), m_object));
        return server;
    }

    std::string m_name;
    std::string m_path;
    GObject* m_object = nullptr;
};

TEST_F(ServerTest, InitializeTakesTheNameAndCallsReachTheObjectOnTheLoopThread)
{
    auto server = InitializedServer();
    EXPECT_TRUE(server->IsInitialized());
    const std::string owner = NameOwner(m_name);
    ASSERT_NE(server->GetConnectionName(), nullptr);
    EXPECT_EQ(owner, "('" + std::string(server->GetConnectionName()) + "',)\n");

    LoopThread loop(*server);
    const testsupport::CommandResult ping = Gdbus(m_name, m_path, "Ping");
    EXPECT_EQ(ping.output, "('pong',)\n");
    EXPECT_EQ(TheServerTestState().lastHandlerThread, loop.Id());
    EXPECT_EQ(Gdbus(m_name, m_path, "Echo", {"true", "with spaces"}).output, "('true with spaces',)\n");

    const testsupport::CommandResult introspection =
        RunCommand({"/usr/bin/gdbus", "introspect", "--session", "--dest", m_name, "--object-path", m_path});
    EXPECT_NE(introspection.output.find("interface org.example.ServerTest"), std::string::npos) << introspection.output;
    EXPECT_NE(introspection.output.find("Echo(in  b flag,"), std::string::npos) << introspection.output;

    server->QuitLoop();  // from another thread
    EXPECT_TRUE(loop.WaitEnded(kBound));
    EXPECT_TRUE(ErrorMessages().empty());
}

TEST_F(ServerTest, QuitFromAHandlerEndsTheRunAfterTheHandlerReturns)
{
    auto server = InitializedServer();
    LoopThread loop(*server);
    EXPECT_EQ(Gdbus(m_name, m_path, "Quit").output, "('quitting',)\n");
    ASSERT_TRUE(loop.WaitEnded(kBound));
    EXPECT_GE(loop.EndNs(), TheServerTestState().quitHandlerEndNs.load());
}

TEST_F(ServerTest, QuitFromAHandlerClearsTheLoopAtOnce)
{
    ExposedServer server(m_name.c_str(), m_path.c_str(), DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    TheServerTestState().loopHeld = [](Server* quitting) {
        return static_cast<ExposedServer*>(quitting)->LoopStored();
    };
    TheServerTestState().loopHeldAfterQuit = -1;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), m_object));
    LoopThread loop(server);
    EXPECT_EQ(Gdbus(m_name, m_path, "Quit").output, "('quitting',)\n");
    EXPECT_EQ(TheServerTestState().loopHeldAfterQuit, 0) << "QuitLoop left the loop stored";
    ASSERT_TRUE(loop.WaitEnded(kBound));
    EXPECT_GE(loop.EndNs(), TheServerTestState().quitHandlerEndNs.load());
}

TEST_F(ServerTest, SystemBusTypeServesOnTheSystemBus)
{
    Server server(m_name.c_str(), m_path.c_str(), DBUS_BUS_SYSTEM);
    TheServerTestState().server = &server;
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), m_object));
    LoopThread loop(server);
    EXPECT_EQ(RunCommand({"/usr/bin/gdbus", "call", "--system", "--dest", m_name, "--object-path", m_path, "--timeout",
                          "10", "--method", "org.example.ServerTest.Ping"})
                  .output,
              "('pong',)\n");
    EXPECT_EQ(NameOwner(m_name), "") << "the name was taken on the session bus";
}

TEST_F(ServerTest, StartLoopWhileRunningReturnsAtOnce)
{
    auto server = InitializedServer();
    LoopThread loop(*server);
    // From a handler, on the loop's own thread.
    EXPECT_EQ(Gdbus(m_name, m_path, "StartAgain").output, "('returned',)\n");
    // From another thread.
    const auto start = std::chrono::steady_clock::now();
    server->StartLoop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(loop.Ended());
    EXPECT_EQ(Gdbus(m_name, m_path, "Ping").output, "('pong',)\n");
}

TEST_F(ServerTest, QuitWithoutARunDoesNothingAndASecondRunWorks)
{
    auto server = InitializedServer();
    server->QuitLoop();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        LoopThread loop(*server);
        EXPECT_EQ(Gdbus(m_name, m_path, "Ping").output, "('pong',)\n");
        EXPECT_FALSE(loop.Ended());
        server->QuitLoop();
        server->QuitLoop();
        EXPECT_TRUE(loop.WaitEnded(kBound));
    }
}

TEST_F(ServerTest, NameOwnedByAnotherConnectionIsQueuedAndCountsAsSuccess)
{
    auto owner = std::unique_ptr<testsupport::Peer>(new testsupport::Peer(m_name));
    auto server = InitializedServer();
    EXPECT_TRUE(server->IsInitialized());
    EXPECT_EQ(NameOwner(m_name), "('" + owner->UniqueName() + "',)\n");
    // Once the owner leaves, the queued server owns the name and answers.
    owner.reset();
    LoopThread loop(*server);
    EXPECT_EQ(Gdbus(m_name, m_path, "Ping").output, "('pong',)\n");
    EXPECT_TRUE(ErrorMessages().empty());
}

TEST_F(ServerTest, GettersNameTheBusDaemon)
{
    Server server(m_name.c_str(), m_path.c_str(), DBUS_BUS_SESSION);
    EXPECT_STREQ(server.GetBusName(), "org.freedesktop.DBus");
    EXPECT_STREQ(server.GetPath(), "/org/freedesktop/DBus");
    EXPECT_STREQ(server.GetInterface(), "org.freedesktop.DBus");
    ASSERT_NE(server.GetConnectionName(), nullptr);
    EXPECT_EQ(std::string(server.GetConnectionName()).rfind(":1.", 0), 0u);
    EXPECT_FALSE(server.IsInitialized());
}

// dbus-monitor's view of the signals with the given interface, one block of text per message.
class SignalMonitor {
public:
    explicit SignalMonitor(const std::string& interface)
        : m_process({"/usr/bin/dbus-monitor", "--session", "type='signal',interface='" + interface + "'"})
    {
        // It prints its own NameLost/NameAcquired once it monitors.
        EXPECT_TRUE(m_process.WaitForOutput("member=Name", kBound)) << m_process.Output();
    }
    std::string Output() const { return m_process.Output(); }
    bool WaitFor(const std::string& text) { return m_process.WaitForOutput(text, kBound); }

private:
    testsupport::ChildProcess m_process;
};

TEST_F(ServerTest, SignalsCarryPathNameAndMemberOnly)
{
    Server server(m_name.c_str(), m_path.c_str(), DBUS_BUS_SESSION);
    SignalMonitor monitor(m_name);

    EXPECT_EQ(server.NewSignal("First"), 0);
    EXPECT_EQ(server.NewSignal("Second"), 0);
    EXPECT_EQ(server.SendSignal(), 0);
    EXPECT_EQ(server.SendSignal(), -1);
    EXPECT_EQ(server.NewSignal("Third"), 0);
    EXPECT_EQ(server.NewSignal(nullptr), -1);
    EXPECT_EQ(server.SendSignal(), 0);
    EXPECT_EQ(ErrorMessages(), (Messages{"Failed to send signal", "Method name is null"}));

    ASSERT_TRUE(monitor.WaitFor("member=Third"));
    const std::string output = monitor.Output();
    EXPECT_EQ(output.find("member=First"), std::string::npos) << output;
    const std::string header = "path=" + m_path + "; interface=" + m_name + "; member=";
    const size_t second = output.find(header + "Second\n");
    const size_t third = output.find(header + "Third\n");
    ASSERT_NE(second, std::string::npos) << output;
    ASSERT_NE(third, std::string::npos) << output;
    EXPECT_LT(second, third);
    // dbus-monitor prints each argument on an indented line after the header.
    for (size_t header_at : {second, third}) {
        const size_t next = output.find('\n', header_at);
        EXPECT_NE(output.compare(next + 1, 3, "   "), 0) << "a signal carried arguments:\n" << output;
    }
    EXPECT_NE(output.find("sender=" + std::string(server.GetConnectionName())), std::string::npos) << output;
}

struct BadSignalCase {
    const char* label;
    const char* name;
    const char* path;
    const char* member;
    const char* logged = nullptr;  // the member as the line shows it, when that differs
};

TEST_F(ServerTest, InvalidSignalNamesFailInsteadOfAborting)
{
    const std::string longMember(256, 'x');
    const BadSignalCase cases[] = {
        {"member with a dash", "org.example.Good", "/good", "bad-member"},
        {"empty member", "org.example.Good", "/good", ""},
        {"member with a dot", "org.example.Good", "/good", "a.b"},
        {"member not UTF-8", "org.example.Good", "/good", "Hola\xff", "Hola\\xff"},
        {"member over 255 bytes", "org.example.Good", "/good", longMember.c_str()},
        {"bus name that is no interface", "org.example.Has-Dash", "/good", "Hola"},
        {"unique name as interface", ":1.5", "/good", "Hola"},
        {"relative path", "org.example.Good", "good", "Hola"},
        {"empty path", "org.example.Good", "", "Hola"},
    };
    for (const BadSignalCase& c : cases) {
        SCOPED_TRACE(c.label);
        SyslogCapture::Clear();
        Server server(c.name, c.path, DBUS_BUS_SESSION);
        EXPECT_EQ(server.NewSignal(c.member), -1);
        EXPECT_EQ(server.SendSignal(), -1);
        EXPECT_EQ(ErrorMessages(),
                  (Messages{"Failed to create message (" + std::string(c.logged ? c.logged : c.member) + ")",
                            "Failed to send signal"}));
    }
}

TEST_F(ServerTest, InitializeWithAnInvalidPathFailsAndExportsNothing)
{
    const std::pair<const char*, const char*> paths[] = {{"relative/path", "relative/path"},
                                                         {"", ""},
                                                         {"/trailing/", "/trailing/"},
                                                         {"/double//slash", "/double//slash"},
                                                         {"/not\xffutf8", "/not\\xffutf8"}};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.first);
        SyslogCapture::Clear();
        Server server(m_name.c_str(), path.first, DBUS_BUS_SESSION);
        EXPECT_FALSE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), m_object));
        EXPECT_FALSE(server.IsInitialized());
        EXPECT_EQ(ErrorMessages(), Messages{"Invalid object path " + std::string(path.second)});
    }
}

TEST_F(ServerTest, SecondObjectAtAPathInUseIsRefusedInsteadOfAborting)
{
    auto first = InitializedServer();
    GObject* other = NewServerTestObject();
    Server second((m_name + "b").c_str(), m_path.c_str(), DBUS_BUS_SESSION);
    EXPECT_FALSE(second.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), other));
    EXPECT_FALSE(second.IsInitialized());
    EXPECT_EQ(ErrorMessages(), Messages{"Failed to export object at " + m_path + ": the path is in use"});
    EXPECT_EQ(NameOwner(m_name + "b"), "") << "the name was taken for nothing";
    // The same object again at its own path is no conflict.
    Server again((m_name + "c").c_str(), m_path.c_str(), DBUS_BUS_SESSION);
    EXPECT_TRUE(again.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), m_object));
    LoopThread loop(*first);
    EXPECT_EQ(Gdbus(m_name, m_path, "Ping").output, "('pong',)\n");
    g_object_unref(other);
}

TEST_F(ServerTest, QuitRightAfterTheLoopIsStoredIsNeverLost)
{
    ExposedServer server(m_name.c_str(), m_path.c_str(), DBUS_BUS_SESSION);
    for (int round = 0; round < 300; ++round) {
        std::atomic<bool> ended{false};
        std::thread runner([&] {
            server.StartLoop();
            ended = true;
        });
        while (!server.LoopStored() && !ended)
            std::this_thread::yield();
        server.QuitLoop();
        testsupport::WaitUntil([&] { return ended.load(); }, std::chrono::seconds(5), std::chrono::microseconds(100));
        if (!ended) {
            ADD_FAILURE() << "round " << round << ": the quit was lost and the loop kept running";
            while (!ended) {  // end it for good before giving up
                server.QuitLoop();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        runner.join();
        if (HasFailure())
            break;
    }
}

// ---- Scenarios that need a process or a bus of their own -----------------------------------

const char kRawPath[] = "/org/example/Raw";

// A plain libdbus handler that answers every method call with the string "raw".
DBusHandlerResult AnswerRaw(DBusConnection* connection, DBusMessage* message, void*)
{
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessage* reply = dbus_message_new_method_return(message);
    const char* text = "raw";
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    dbus_connection_send(connection, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// A path that plain libdbus serves on the process's shared connection is in use: Initialize
// there is refused before the name is requested, and the foreign handler is left as it was.
TEST(ServerChild, DISABLED_PathServedByPlainLibdbus)
{
    VEXA_CHILD_SCENARIO();
    static int foreignData;
    const char* withData = std::getenv("VEXA_FOREIGN_DATA");
    ASSERT_NE(withData, nullptr);
    void* data = std::string(withData) == "1" ? &foreignData : nullptr;
    DBusGConnection* shared = dbus_g_bus_get(DBUS_BUS_SESSION, nullptr);
    ASSERT_NE(shared, nullptr);
    DBusConnection* connection = dbus_g_connection_get_connection(shared);
    const DBusObjectPathVTable vtable = {nullptr, AnswerRaw, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(dbus_connection_register_object_path(connection, kRawPath, &vtable, data));

    GObject* object = NewServerTestObject();
    Server server("org.example.RawTaken", kRawPath, DBUS_BUS_SESSION);
    EXPECT_FALSE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    EXPECT_FALSE(server.IsInitialized());
    EXPECT_EQ(ErrorMessages(),
              Messages{"Failed to export object at " + std::string(kRawPath) + ": the path is in use"});
    EXPECT_FALSE(dbus_bus_name_has_owner(connection, "org.example.RawTaken", nullptr)) << "the name was requested";
    void* present = &present;
    EXPECT_TRUE(dbus_connection_get_object_path_data(connection, kRawPath, &present));
    EXPECT_EQ(present, data);

    // The foreign handler still answers, and an object of the library's own still exports.
    Server own("org.example.RawOwn", "/org/example/Own", DBUS_BUS_SESSION);
    TheServerTestState().server = &own;
    EXPECT_TRUE(own.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    LoopThread loop(own);
    EXPECT_EQ(RunCommand({"/usr/bin/gdbus", "call", "--session", "--dest", dbus_bus_get_unique_name(connection),
                          "--object-path", kRawPath, "--timeout", "10", "--method", "org.example.Raw.Get"})
                  .output,
              "('raw',)\n");
    EXPECT_EQ(Gdbus("org.example.RawOwn", "/org/example/Own", "Ping").output, "('pong',)\n");
    own.QuitLoop();
    EXPECT_TRUE(loop.WaitEnded(kBound));
    TheServerTestState().server = nullptr;
    g_object_unref(object);
    dbus_g_connection_unref(shared);
}

TEST(ServerScenario, PathServedByPlainLibdbusIsInUse)
{
    for (const char* withData : {"1", "0"}) {
        SCOPED_TRACE(std::string("foreign user data: ") + withData);
        EXPECT_TRUE(testsupport::ScenarioPasses("ServerChild.DISABLED_PathServedByPlainLibdbus",
                                                {{"VEXA_FOREIGN_DATA", withData}}));
    }
}

TEST(ServerChild, DISABLED_RefusedName)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    Server server("org.example.Denied", "/org/example/Denied", DBUS_BUS_SESSION);
    EXPECT_FALSE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    EXPECT_FALSE(server.IsInitialized());
    const Messages messages = ErrorMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Failed to acquire org.example.Denied: ", 0), 0u) << messages[0];
    EXPECT_NE(
        messages[0].find(testsupport::BusDaemonIsBroker() ? "Request to own name refused by policy"
                                                          : "not allowed to own the service \"org.example.Denied\""),
        std::string::npos)
        << messages[0];
    // Another name on the same bus is fine.
    Server allowed("org.example.Allowed", "/org/example/Allowed", DBUS_BUS_SESSION);
    EXPECT_TRUE(allowed.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    g_object_unref(object);
}

TEST(ServerScenario, NameThePolicyRefuses)
{
    testsupport::PrivateBus bus("deny-name.conf");
    EXPECT_TRUE(
        testsupport::ScenarioPasses("ServerChild.DISABLED_RefusedName", {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}));
}

TEST(ServerChild, DISABLED_WithoutABus)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    Server server("org.example.NoBus", "/org/example/NoBus", DBUS_BUS_SESSION);
    EXPECT_TRUE(ErrorMessages().empty()) << "the constructor wrote a line";
    EXPECT_EQ(server.GetConnectionName(), nullptr);
    EXPECT_EQ(server.GetBusName(), nullptr);
    EXPECT_EQ(server.GetPath(), nullptr);
    EXPECT_EQ(server.GetInterface(), nullptr);
    EXPECT_FALSE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    EXPECT_FALSE(server.IsInitialized());
    EXPECT_EQ(ErrorMessages(), Messages{"Failed to acquire org.example.NoBus"});
    SyslogCapture::Clear();
    EXPECT_EQ(server.NewSignal("Hola"), 0);
    EXPECT_EQ(server.SendSignal(), -1);
    EXPECT_EQ(server.SendSignal(), -1);
    EXPECT_TRUE(ErrorMessages().empty());
    g_object_unref(object);
}

TEST(ServerScenario, WithoutABus)
{
    EXPECT_TRUE(testsupport::ScenarioPasses("ServerChild.DISABLED_WithoutABus",
                                            {{"DBUS_SESSION_BUS_ADDRESS", testsupport::kUnreachableBusAddress}}));
}

}  // namespace
