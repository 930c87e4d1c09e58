// SPDX-License-Identifier: MIT
// Server against real peers: gdbus calls into the exported object,
// dbus-monitor watching its signals, and buses that refuse or are missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "private_bus.h"
#include "scenario.h"
#include "server_object.h"
#include "syslog_capture.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "wait.h"

#include <dbus/dbus-glib-lowlevel.h>

// A door before the main loop's run, to hold StartLoop between storing its loop and
// running it. While armed, the next g_main_loop_run of the process waits at it until
// the test opens it; otherwise it is GLib's own.
namespace {
struct RunDoor {
    std::atomic<bool> armed{false};
    std::atomic<GMainLoop*> waiting{nullptr};
    std::atomic<bool> open{false};
};
RunDoor g_runDoor;
}  // namespace

extern "C" void g_main_loop_run(GMainLoop* loop)
{
    using Run = void (*)(GMainLoop*);
    static const Run glibRun = reinterpret_cast<Run>(dlsym(RTLD_NEXT, "g_main_loop_run"));
    if (g_runDoor.armed.exchange(false)) {
        g_runDoor.waiting = loop;
        testsupport::WaitUntil([] { return g_runDoor.open.load(); }, std::chrono::seconds(20));
    }
    glibRun(loop);
}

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

const char kObjectInterface[] = "org.example.ServerTest";

// gdbus reads each argument as GVariant text: a string literal stays a string.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The peer emits a signal to destination ("" broadcasts) with the body that GVariant text
// gives ("" none). The peer sends it before its answer, so the signal reaches this process
// before anything the test sends after this returns.
void PeerSignals(const testsupport::Peer& peer, const std::string& destination, const std::string& path,
                 const std::string& member, const std::string& body = "")
{
    ASSERT_EQ(testsupport::GdbusCall(
                  peer.UniqueName(), "EmitWith",
                  {Quoted(destination), Quoted(path), Quoted(kObjectInterface), Quoted(member), Quoted(body)}),
              0);
}

// The process's shared session connection, for what the tests do on it directly.
class SharedConnection {
public:
    SharedConnection() : m_shared(dbus_g_bus_get(DBUS_BUS_SESSION, nullptr)) {}
    ~SharedConnection() { dbus_g_connection_unref(m_shared); }
    SharedConnection(const SharedConnection&) = delete;
    SharedConnection& operator=(const SharedConnection&) = delete;
    DBusConnection* Raw() const { return dbus_g_connection_get_connection(m_shared); }
    DBusGConnection* Glib() const { return m_shared; }

private:
    DBusGConnection* m_shared;
};

struct MethodSignalCase {
    const char* label;
    bool unicast;
    const char* member;
    const char* body;
};

// dbus-glib looks methods up by interface, member and signature alone, whatever the
// message's type: a signal so named must run nothing, and the object still serves calls.
TEST_F(ServerTest, SignalsNamedLikeItsMethodsRunNothing)
{
    testsupport::Peer peer(m_name + ".Peer");
    auto server = InitializedServer();
    SharedConnection shared;
    // Broadcasts at the object's path reach the process through a match rule of its own.
    const std::string rule = "type='signal',path='" + m_path + "'";
    DBusError error;
    dbus_error_init(&error);
    dbus_bus_add_match(shared.Raw(), rule.c_str(), &error);
    ASSERT_FALSE(dbus_error_is_set(&error)) << error.message;

    LoopThread loop(*server);
    const MethodSignalCase cases[] = {
        {"unicast Echo", true, "Echo", "(false, 'from a signal')"},
        {"broadcast Echo", false, "Echo", "(true, 'from a signal')"},
        {"unicast Quit", true, "Quit", ""},
        {"broadcast Quit", false, "Quit", ""},
    };
    for (const MethodSignalCase& c : cases) {
        SCOPED_TRACE(c.label);
        const int callsBefore = TheServerTestState().calls;
        PeerSignals(peer, c.unicast ? m_name : "", m_path, c.member, c.body);
        // Dispatched after the signal.
        EXPECT_EQ(Gdbus(m_name, m_path, "Echo", {"true", "a call"}).output, "('true a call',)\n");
        EXPECT_EQ(TheServerTestState().calls, callsBefore + 1) << "a signal ran a method";
        EXPECT_FALSE(loop.Ended()) << "a signal ended the loop";
        if (HasFailure())
            break;
    }
    dbus_bus_remove_match(shared.Raw(), rule.c_str(), nullptr);
    EXPECT_TRUE(ErrorMessages().empty());
}

// The export, and with it the guard, outlives the server that made it.
TEST_F(ServerTest, SignalsNamedLikeItsMethodsRunNothingAfterTheServerIsGone)
{
    testsupport::Peer peer(m_name + ".Peer");
    InitializedServer().reset();
    Server runner((m_name + ".Runner").c_str(), (m_path + "/Runner").c_str(), DBUS_BUS_SESSION);
    TheServerTestState().server = &runner;  // what the object's Quit would end
    LoopThread loop(runner);
    const int callsBefore = TheServerTestState().calls;
    PeerSignals(peer, m_name, m_path, "Quit");
    EXPECT_EQ(Gdbus(m_name, m_path, "Echo", {"false", "still served"}).output, "('false still served',)\n");
    EXPECT_EQ(TheServerTestState().calls, callsBefore + 1) << "a signal ran a method";
    EXPECT_FALSE(loop.Ended()) << "a signal ended the loop";
}

std::atomic<int> g_proxySawQuit{0};
std::atomic<int> g_proxySawChanged{0};
void ProxyQuit(DBusGProxy*, gpointer) { ++g_proxySawQuit; }
void ProxyChanged(DBusGProxy*, gpointer) { ++g_proxySawChanged; }

// Members of the signals at one path that a plain libdbus filter saw.
struct FilterRecord {
    std::string path;
    std::mutex mutex;
    std::vector<std::string> members;
};

DBusHandlerResult RecordSignal(DBusConnection*, DBusMessage* message, void* data)
{
    auto* record = static_cast<FilterRecord*>(data);
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL &&
        dbus_message_has_path(message, record->path.c_str())) {
        std::lock_guard<std::mutex> hold(record->mutex);
        record->members.push_back(dbus_message_get_member(message));
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// The process's dbus-glib proxies get every signal they subscribe to, a method's name or not;
// a plain filter added after Initialize gets every signal but those that would run a method.
TEST_F(ServerTest, ProxiesGetEverySignalAndLaterFiltersAllButMethodNames)
{
    testsupport::Peer peer(m_name + ".Peer");
    auto server = InitializedServer();
    SharedConnection shared;
    DBusGProxy* proxy =
        dbus_g_proxy_new_for_name(shared.Glib(), peer.UniqueName().c_str(), m_path.c_str(), kObjectInterface);
    for (const auto& subscription :
         {std::make_pair("Quit", G_CALLBACK(ProxyQuit)), std::make_pair("Changed", G_CALLBACK(ProxyChanged))}) {
        dbus_g_proxy_add_signal(proxy, subscription.first, G_TYPE_INVALID);
        dbus_g_proxy_connect_signal(proxy, subscription.first, subscription.second, nullptr, nullptr);
    }
    // The proxy's match rule is in place once the bus has answered a later call.
    ASSERT_TRUE(dbus_bus_name_has_owner(shared.Raw(), peer.UniqueName().c_str(), nullptr));
    FilterRecord record;
    record.path = m_path;
    ASSERT_TRUE(dbus_connection_add_filter(shared.Raw(), RecordSignal, &record, nullptr));
    g_proxySawQuit = 0;
    g_proxySawChanged = 0;
    {
        LoopThread loop(*server);
        const int callsBefore = TheServerTestState().calls;
        PeerSignals(peer, "", m_path, "Changed");
        PeerSignals(peer, "", m_path, "Echo");  // not Echo's arguments: no method of the object's
        PeerSignals(peer, "", m_path, "Quit");
        EXPECT_EQ(Gdbus(m_name, m_path, "Ping").output, "('pong',)\n");
        EXPECT_EQ(TheServerTestState().calls, callsBefore + 1) << "a signal ran a method";
        EXPECT_FALSE(loop.Ended()) << "the Quit signal ended the loop";
        EXPECT_EQ(g_proxySawChanged, 1);
        EXPECT_EQ(g_proxySawQuit, 1);
    }
    dbus_connection_remove_filter(shared.Raw(), RecordSignal, &record);
    EXPECT_EQ(record.members, (Messages{"Changed", "Echo"}));
    g_object_unref(proxy);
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

// Attaches an idle source of `priority` to the default context that runs `run` once.
template <typename Run>
void RunOnceAtPriority(int priority, Run* run)
{
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<Run*>(data))();
            return G_SOURCE_REMOVE;
        },
        run, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// A run that ends in its first iteration, before StartLoop's early check of a quit had its
// turn (GLib dispatches only the most urgent of the ready sources), leaves nothing of that
// run on the context: the next iteration reaches a source just behind the check's priority.
TEST(ServerChild, DISABLED_ARunEndedBeforeItsEarlyCheckLeavesNothingOnTheContext)
{
    VEXA_CHILD_SCENARIO();
    Server server("org.example.ServerEarlyQuit", "/org/example/ServerEarlyQuit", DBUS_BUS_SESSION);
    auto quit = [&] { server.QuitLoop(); };
    RunOnceAtPriority(G_PRIORITY_HIGH - 1, &quit);
    server.StartLoop();
    bool probed = false;
    auto probe = [&] { probed = true; };
    RunOnceAtPriority(G_PRIORITY_HIGH + 1, &probe);
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(probed) << "a source of the ended run was still attached";
}

TEST(ServerScenario, ARunEndedBeforeItsEarlyCheckLeavesNothingOnTheContext)
{
    EXPECT_TRUE(
        testsupport::ScenarioPasses("ServerChild.DISABLED_ARunEndedBeforeItsEarlyCheckLeavesNothingOnTheContext"));
}

// QuitLoop between StartLoop's taking the loop and the loop's run, held open by the door.
TEST_F(ServerTest, QuitJustBeforeTheLoopRunsIsNotLost)
{
    Server server(m_name.c_str(), m_path.c_str(), DBUS_BUS_SESSION);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        g_runDoor.waiting = nullptr;
        g_runDoor.open = false;
        g_runDoor.armed = true;
        std::atomic<bool> ended{false};
        std::thread runner([&] {
            server.StartLoop();
            ended = true;
        });
        const bool atTheDoor = testsupport::WaitUntil([] { return g_runDoor.waiting.load() != nullptr; }, kBound);
        EXPECT_TRUE(atTheDoor) << "StartLoop did not reach the loop's run";
        server.QuitLoop();
        g_runDoor.open = true;
        if (!testsupport::WaitUntil([&] { return ended.load(); }, std::chrono::seconds(5))) {
            ADD_FAILURE() << "the quit that came just before the run was lost";
            g_main_loop_quit(g_runDoor.waiting);  // StartLoop still holds the loop
        }
        runner.join();
        g_runDoor.armed = false;
    }
}

// A thread that owns the default context without dispatching it (a daemon's own loop,
// between iterations) runs no handler inside SendMessage: a call queued for the object
// waits for that thread's loop.
TEST_F(ServerTest, NoHandlerRunsInsideSendMessageOnTheThreadThatOwnsTheContext)
{
    auto server = InitializedServer();
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    const int before = TheServerTestState().calls;
    vexanetsdk::dbus::DBusClient self(m_name.c_str(), m_path.c_str(), "org.example.ServerTest", DBUS_BUS_SESSION);
    ASSERT_EQ(self.NewMessage("Ping"), 0);
    EXPECT_EQ(self.SendMessage(false, -1), 0);
    // Its answer comes after the Ping, which then waits in the queue.
    EXPECT_TRUE(self.IsServerReady());
    EXPECT_EQ(TheServerTestState().calls, before) << "a handler ran inside SendMessage";
    g_main_context_release(context);
    // Nobody owns the context now: the next call dispatches the Ping that waited.
    EXPECT_TRUE(self.IsServerReady());
    EXPECT_EQ(TheServerTestState().calls, before + 1);
}

// ---- Scenarios that need a process or a bus of their own -----------------------------------

// A handler on the loop's thread calls out while another call to its object waits in
// the queue: that call runs after the handler, from the loop, never inside it.
TEST(ServerChild, DISABLED_HandlerCallsOutWhileACallIsQueued)
{
    VEXA_CHILD_SCENARIO();
    GObject* object = NewServerTestObject();
    Server server("org.example.CallsOut", "/org/example/CallsOut", DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    TheServerTestState().callOut = [] {
        vexanetsdk::dbus::DBusClient self("org.example.CallsOut", "/org/example/CallsOut", "org.example.ServerTest",
                                          DBUS_BUS_SESSION);
        EXPECT_EQ(self.NewMessage("Ping"), 0);
        EXPECT_EQ(self.SendMessage(false, -1), 0);
        // A call out with a reply: the bus daemon answers after it has queued the Ping.
        EXPECT_TRUE(self.IsServerReady());
    };
    ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    {
        LoopThread loop(server);
        EXPECT_EQ(Gdbus("org.example.CallsOut", "/org/example/CallsOut", "CallOut").output, "('called out',)\n");
        EXPECT_TRUE(testsupport::WaitUntil([] { return TheServerTestState().calls == 2; }, kBound));
        EXPECT_EQ(TheServerTestState().nested, 0) << "a handler ran inside the CallOut handler";
    }
    TheServerTestState().server = nullptr;
    g_object_unref(object);
}

TEST(ServerScenario, HandlerCallsOutWhileACallIsQueued)
{
    EXPECT_TRUE(testsupport::ScenarioPasses("ServerChild.DISABLED_HandlerCallsOutWhileACallIsQueued", {},
                                            std::chrono::seconds(40)));
}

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

const char kRacePath[] = "/org/example/Race";

// Bytes this end wrote that the bus has not read yet.
int UnreadByTheBus(DBusConnection* connection)
{
    int fd = -1;
    int queued = -1;
    if (!dbus_connection_get_socket(connection, &fd) || ioctl(fd, SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

// While Initialize waits for the bus's answer to RequestName (the bus stopped), another
// thread registers a plain libdbus handler at the path: that registration fails, and the
// export goes ahead once the bus answers.
TEST(ServerChild, DISABLED_RawRegistrationWhileTheNameIsRequested)
{
    VEXA_CHILD_SCENARIO();
    const char* busPid = std::getenv("VEXA_BUS_PID");
    ASSERT_NE(busPid, nullptr);
    const pid_t bus = static_cast<pid_t>(std::atol(busPid));
    GObject* object = NewServerTestObject();
    Server server("org.example.Race", kRacePath, DBUS_BUS_SESSION);
    TheServerTestState().server = &server;
    SharedConnection shared;
    // A round trip: the bus has read everything sent so far.
    ASSERT_TRUE(dbus_bus_name_has_owner(shared.Raw(), "org.freedesktop.DBus", nullptr));
    ASSERT_EQ(UnreadByTheBus(shared.Raw()), 0);

    testsupport::SignalProcessTree(bus, SIGSTOP);
    std::atomic<int> initialized{-1};
    std::thread initializer(
        [&] { initialized = server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object) ? 1 : 0; });
    // Initialize writes to the bus only after its look at the path.
    const bool requested = testsupport::WaitUntil([&] { return UnreadByTheBus(shared.Raw()) > 0; }, kBound);
    static int rawData;
    const DBusObjectPathVTable vtable = {nullptr, AnswerRaw, nullptr, nullptr, nullptr, nullptr};
    const bool registered =
        requested && dbus_connection_register_object_path(shared.Raw(), kRacePath, &vtable, &rawData);
    testsupport::SignalProcessTree(bus, SIGCONT);
    initializer.join();
    EXPECT_TRUE(requested) << "Initialize sent nothing to the stopped bus";
    EXPECT_FALSE(registered) << "the path was free while the name was requested";
    EXPECT_EQ(initialized, 1);
    EXPECT_TRUE(ErrorMessages().empty());
    {
        LoopThread loop(server);
        EXPECT_EQ(Gdbus("org.example.Race", kRacePath, "Ping").output, "('pong',)\n");
    }
    TheServerTestState().server = nullptr;
    g_object_unref(object);
}

TEST(ServerScenario, RawRegistrationWhileTheNameIsRequestedFailsOnItsSide)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        testsupport::PrivateBus bus("permissive.conf");
        EXPECT_TRUE(testsupport::ScenarioPasses(
            "ServerChild.DISABLED_RawRegistrationWhileTheNameIsRequested",
            {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}, {"VEXA_BUS_PID", std::to_string(bus.Pid())}}));
        testsupport::SignalProcessTree(bus.Pid(), SIGCONT);  // whatever became of the child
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
