// SPDX-License-Identifier: MIT
// Memory exhaustion: each allocating operation of the four classes, run with its
// 1st, 2nd, 3rd ... allocation failing (counted as alloc_failure.h says) until a
// run needs no failure at all. Every run must end in a promised outcome: the
// operation's failure result with its log line, a std::bad_alloc that reaches the
// caller, or the result it has without a failure; and the objects involved go on
// working and release everything (LeakSanitizer, when built with it, after each run).
#include <gtest/gtest.h>
#include <poll.h>
#include <syslog.h>

#include <dbus/dbus-glib-lowlevel.h>
#include <glib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "good_call.h"
#include "peer.h"
#include "process.h"
#include "server_object.h"
#include "stub_helpers.h"
#include "syslog_capture.h"
#include "vexanetsdk/base_hook.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "vexanetsdk/sdk_s.h"

using testsupport::AllocFailure;
using testsupport::SyslogCapture;
using vexanetsdk::dbus::DBusClient;
using vexanetsdk::hook::BaseHook;
using Server = vexanetsdk::dbus::DBusServer;
using Messages = std::vector<std::string>;

namespace {

const char kPeerName[] = "org.example.OomPeer";
const char kServerName[] = "org.example.OomServer";
const char kServerPath[] = "/org/example/OomServer";
const char kModule[] = "oom-module-with-a-long-name";
const char kPluginPath[] = "/usr/lib/plugins/oom-plugin-with-a-long-path.so";
constexpr auto kBound = std::chrono::seconds(10);
// No operation here reaches this many allocations; a sweep that does is cut off as a failure.
constexpr unsigned long kMostPoints = 3000;
// Without this, libdbus's own text for memory exhaustion.
const std::string kNoMemory = "Not enough memory";

Messages ClientErrors() { return SyslogCapture::ErrorMessages("dbus_client.cpp"); }
Messages ServerErrors() { return SyslogCapture::ErrorMessages("dbus_server.cpp"); }
Messages HookErrors() { return SyslogCapture::ErrorMessages("base_hook.cpp"); }

// libdbus keeps a few released messages for reuse, so that a new message may need
// no allocation at all. Holding more than it keeps empties that cache for a run,
// so that the operations reach the allocations of a message made afresh.
class EmptyMessageCache {
public:
    EmptyMessageCache()
    {
        for (DBusMessage*& message : m_held)
            message = dbus_message_new_signal("/org/example/Held", "org.example.Held", "Held");
    }
    ~EmptyMessageCache()
    {
        for (DBusMessage* message : m_held)
            dbus_message_unref(message);
    }
    EmptyMessageCache(const EmptyMessageCache&) = delete;
    EmptyMessageCache& operator=(const EmptyMessageCache&) = delete;

private:
    DBusMessage* m_held[8];
};

// How a run ended.
enum class Outcome { Unaffected, FailureResult, BadAlloc };

// Calls an operation with the chosen allocation failing; false when std::bad_alloc came out.
class Injection {
public:
    explicit Injection(unsigned long nth) : m_nth(nth) {}
    unsigned long Nth() const { return m_nth; }

    template <typename Call>
    bool operator()(Call&& call)
    {
        bool completed = false;
        EmptyMessageCache empty;
        AllocFailure::Arm(m_nth);
        try {
            call();
            completed = true;
        } catch (const std::bad_alloc&) {
            AllocFailure::Disarm();
            return false;
        } catch (...) {
            AllocFailure::Disarm();
            throw;
        }
        AllocFailure::Disarm();
        return completed;
    }

private:
    unsigned long m_nth;
};

// Shared by the operations: the GIO peer and a dbus-monitor on the server's signals.
testsupport::Peer* g_peer = nullptr;
testsupport::ChildProcess* g_monitor = nullptr;

std::unique_ptr<DBusClient> PeerClient()
{
    return std::unique_ptr<DBusClient>(
        new DBusClient(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION));
}

// Reads and dispatches what the session bus has sent this process until its socket has
// been quiet for 20 ms (at most 2 s): NewMessage reads a readable socket once, and an
// allocation armed for NewMessage's own would fail inside that read instead.
void QuietSessionSocket()
{
    DBusConnection* shared = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
    ASSERT_NE(shared, nullptr);
    int socket = -1;
    if (dbus_connection_get_socket(shared, &socket)) {
        pollfd readable = {socket, POLLIN, 0};
        for (int round = 0; round < 100 && poll(&readable, 1, 20) > 0; ++round) {
            dbus_connection_read_write(shared, 0);
            while (dbus_connection_dispatch(shared) == DBUS_DISPATCH_DATA_REMAINS) {
            }
        }
    }
    dbus_connection_unref(shared);
}

// The Echo reply to a call built by the client (GVariant text of its arguments).
std::string EchoOf(DBusClient& client)
{
    std::string value;
    EXPECT_EQ(client.SendMessage(true, 5000), 0) << ::testing::PrintToString(ClientErrors());
    EXPECT_EQ(client.GetReply(value), 0);
    return value;
}

// After this, the peer has recorded every call sent before on the shared connection.
void SyncWithPeer()
{
    auto marker = PeerClient();
    EXPECT_EQ(marker->NewMessage("Echo"), 0);
    EXPECT_EQ(marker->Append("marker"), 0);
    EchoOf(*marker);
}

size_t RecordCount(const std::string& line)
{
    size_t count = 0;
    for (const std::string& recorded : g_peer->Record())
        count += recorded == line;
    return count;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The memory failure of a call that waited for a reply: libdbus reports it as an
// error (org.freedesktop.DBus.Error.NoMemory), whose name has no digit: -1.
bool IsNoMemoryFailure(int result, const Messages& lines)
{
    return result == -1 && lines == Messages{"Failed to send message: " + kNoMemory + " (-1)"};
}

// libdbus that cannot make a message of the reply it has read leaves it unread
// until more data comes: the call ends with its time-out (no error number: -1).
bool IsNoReplyFailure(int result, const Messages& lines)
{
    const std::string head = "Failed to send message: Did not receive a reply.";
    return result == -1 && lines.size() == 1u && lines[0].rfind(head, 0) == 0 &&
           lines[0].substr(lines[0].size() - 5) == " (-1)";
}

// ---- DBusClient ----

Outcome ConstructClient(Injection& inject)
{
    std::unique_ptr<DBusClient> client;
    if (!inject([&] { client = PeerClient(); })) {
        EXPECT_EQ(ClientErrors(), Messages{});
        return Outcome::BadAlloc;
    }
    EXPECT_EQ(ClientErrors(), Messages{});
    EXPECT_TRUE(testsupport::GoodCallWorks(*client, 5000));
    return Outcome::Unaffected;
}

Outcome NewMessage(Injection& inject, bool callHeldBefore)
{
    auto client = PeerClient();
    // A call held before is released by the next NewMessage, whatever its outcome.
    if (callHeldBefore) {
        EXPECT_EQ(client->NewMessage("Echo"), 0);
        EXPECT_EQ(client->Append("held before"), 0);
    }
    int result = 0;
    if (!inject([&] { result = client->NewMessage("String"); }))
        return Outcome::BadAlloc;
    if (result == 0) {
        EXPECT_EQ(ClientErrors(), Messages{});
        std::string value;
        EXPECT_EQ(client->SendMessage(true, 5000), 0);
        EXPECT_EQ(client->GetReply(value), 0);
        EXPECT_EQ(value, "hello from the peer");
        return Outcome::Unaffected;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(client->Append(true), -1);  // no call held
    EXPECT_EQ(ClientErrors(), (Messages{"Failed to create message (String)", "Message is null"}));
    EXPECT_TRUE(testsupport::GoodCallWorks(*client, 5000));
    return Outcome::FailureResult;
}

struct AppendCase {
    const char* label;
    std::function<int(DBusClient&)> append;
    const char* echoed;   // the argument as the peer prints it
    const char* refusal;  // the log line when libdbus refuses it
};

const std::string kLongText = "an argument long enough to make the message grow, twice over";

const AppendCase kAppendCases[] = {
    {"boolean", [](DBusClient& c) { return c.Append(true); }, "true", "Failed to append args (boolean:1)"},
    {"const char*", [](DBusClient& c) { return c.Append(kLongText.c_str()); }, nullptr, nullptr},
    {"std::string", [](DBusClient& c) { return c.Append(kLongText); }, nullptr, nullptr},
};

Outcome Append(Injection& inject, const AppendCase& c)
{
    const std::string echoed = c.echoed ? c.echoed : "'" + kLongText + "'";
    const std::string refusal = c.refusal ? c.refusal : "Failed to append args (string:" + kLongText + ")";
    auto client = PeerClient();
    EXPECT_EQ(client->NewMessage("Echo"), 0);
    EXPECT_EQ(client->Append("appended before"), 0);
    int result = 0;
    if (!inject([&] { result = c.append(*client); })) {
        EXPECT_EQ(EchoOf(*client), "('appended before',)");
        return Outcome::BadAlloc;
    }
    if (result == 0) {
        EXPECT_EQ(ClientErrors(), Messages{});
        EXPECT_EQ(EchoOf(*client), "('appended before', " + echoed + ")");
        return Outcome::Unaffected;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ClientErrors(), Messages{refusal});
    SyslogCapture::Clear();
    if (c.append(*client) == 0) {
        // Refused before libdbus took it: the call keeps the arguments appended before,
        // intact, and takes the next one.
        EXPECT_EQ(EchoOf(*client), "('appended before', " + echoed + ")");
    } else {
        // libdbus ran short inside the append, which leaves a call unfit to send: it was
        // released, never sent, and the client builds the next call as usual.
        EXPECT_EQ(ClientErrors(), Messages{"Message is null"});
        EXPECT_EQ(client->NewMessage("Echo"), 0);
        EXPECT_EQ(client->Append("appended before"), 0);
        EXPECT_EQ(c.append(*client), 0);
        EXPECT_EQ(EchoOf(*client), "('appended before', " + echoed + ")");
    }
    return Outcome::FailureResult;
}

Outcome SendWithoutReply(Injection& inject)
{
    auto client = PeerClient();
    const std::string text = "without reply " + std::to_string(inject.Nth());
    const std::string recorded = "Echo s noreply=1 ('" + text + "',)";
    EXPECT_EQ(client->NewMessage("Echo"), 0);
    EXPECT_EQ(client->Append(text), 0);
    int result = 0;
    if (!inject([&] { result = client->SendMessage(false, -1); }))
        return Outcome::BadAlloc;
    SyncWithPeer();
    if (result == 0) {
        EXPECT_EQ(ClientErrors(), Messages{});
        EXPECT_EQ(RecordCount(recorded), 1u) << "reported as sent";
        return Outcome::Unaffected;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ClientErrors(), Messages{"Failed to send message"});
    EXPECT_EQ(RecordCount(recorded), 0u) << "reported as not sent";
    // The same call goes out on the next try, once.
    EXPECT_EQ(client->SendMessage(false, -1), 0);
    SyncWithPeer();
    EXPECT_EQ(RecordCount(recorded), 1u);
    return Outcome::FailureResult;
}

// A held call that went out once goes out again as a copy with a fresh serial. When
// there is no memory for the copy, the send fails with its line and the call stays
// held: the next try sends it.
Outcome SendAgain(Injection& inject, bool reply)
{
    auto client = PeerClient();
    const std::string text =
        std::string(reply ? "again with reply " : "again without reply ") + std::to_string(inject.Nth());
    // The first send is in the other mode, so that the peer's record tells the two apart.
    const std::string again = "Echo s noreply=" + std::string(reply ? "0" : "1") + " ('" + text + "',)";
    EXPECT_EQ(client->NewMessage("Echo"), 0);
    EXPECT_EQ(client->Append(text), 0);
    EXPECT_EQ(client->SendMessage(!reply, 1000), 0);
    std::string value;
    int result = 0;
    const bool completed = inject([&] { result = client->SendMessage(reply, 1000); });
    const Messages lines = ClientErrors();
    Outcome outcome = Outcome::Unaffected;
    if (!completed) {
        EXPECT_EQ(lines, Messages{});
        outcome = Outcome::BadAlloc;
    } else if (result == 0) {
        EXPECT_EQ(lines, Messages{});
        if (reply) {
            EXPECT_EQ(client->GetReply(value), 0);
            EXPECT_EQ(value, "('" + text + "',)");
        }
    } else if (reply) {
        EXPECT_TRUE(IsNoMemoryFailure(result, lines) || IsNoReplyFailure(result, lines))
            << result << " " << ::testing::PrintToString(lines);
        outcome = Outcome::FailureResult;
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(lines, Messages{"Failed to send message"});
        SyncWithPeer();
        EXPECT_EQ(RecordCount(again), 0u) << "reported as not sent";
        outcome = Outcome::FailureResult;
    }
    SyncWithPeer();
    const size_t before = RecordCount(again);
    // The call is still held, and goes out in the mode asked.
    SyslogCapture::Clear();
    EXPECT_EQ(client->SendMessage(reply, 5000), 0);
    if (reply) {
        EXPECT_EQ(client->GetReply(value), 0);
        EXPECT_EQ(value, "('" + text + "',)");
    }
    SyncWithPeer();
    EXPECT_EQ(RecordCount(again), before + 1);
    EXPECT_EQ(ClientErrors(), Messages{});
    return outcome;
}

struct SendCase {
    const char* label;
    const char* method;
    int timeout;
    int result;           // without a memory failure
    const char* message;  // its error message; null: libdbus's own text
};

const SendCase kSendCases[] = {
    {"answered", "String", 1000, 0, nullptr},
    {"error reply", "Error12", 1000, -12, "failed with twelve"},
    {"time-out", "Hang", 100, -1, nullptr},
};

Outcome SendWithReply(Injection& inject, const SendCase& c)
{
    auto client = PeerClient();
    EXPECT_EQ(client->NewMessage(c.method), 0);
    int result = 0;
    if (!inject([&] { result = client->SendMessage(true, c.timeout); })) {
        EXPECT_EQ(ClientErrors(), Messages{});
        std::string value = "unchanged";
        EXPECT_EQ(client->GetReply(value), -1);  // no answer held
        EXPECT_TRUE(testsupport::GoodCallWorks(*client, 5000));
        return Outcome::BadAlloc;
    }
    const Messages lines = ClientErrors();
    std::string value = "unchanged";
    Outcome outcome = Outcome::Unaffected;
    if (IsNoMemoryFailure(result, lines) || (c.result != -1 && IsNoReplyFailure(result, lines))) {
        outcome = Outcome::FailureResult;
    } else if (c.result == 0) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(lines, Messages{});
        EXPECT_EQ(client->GetReply(value), 0);
        EXPECT_EQ(value, "hello from the peer");
    } else {
        EXPECT_EQ(result, c.result);
        const std::string tail = " (" + std::to_string(c.result) + ")";
        EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        if (lines.size() == 1u && c.message)
            EXPECT_EQ(lines[0], "Failed to send message: " + std::string(c.message) + tail);
        else if (lines.size() == 1u)
            EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
    }
    if (result != 0) {
        EXPECT_EQ(client->GetReply(value), -1);  // no answer held
        EXPECT_EQ(value, "unchanged");
    }
    EXPECT_TRUE(testsupport::GoodCallWorks(*client, 5000));
    return outcome;
}

Outcome GetStringReply(Injection& inject)
{
    auto client = PeerClient();
    EXPECT_EQ(client->NewMessage("String"), 0);
    EXPECT_EQ(client->SendMessage(true, 5000), 0);
    std::string value = "unchanged";
    int result = 0;
    const bool completed = inject([&] { result = client->GetReply(value); });
    Outcome outcome = Outcome::BadAlloc;
    if (completed && result == 0) {
        EXPECT_EQ(value, "hello from the peer");
        EXPECT_EQ(ClientErrors(), Messages{});
        outcome = Outcome::Unaffected;
    } else if (completed) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(value, "unchanged");
        const Messages lines = ClientErrors();
        EXPECT_EQ(lines, Messages{"Failed to get reply value: " + kNoMemory});
        outcome = Outcome::FailureResult;
    } else {
        EXPECT_EQ(value, "unchanged");
    }
    SyslogCapture::Clear();
    // The answer was read once, whatever the outcome.
    EXPECT_EQ(client->GetReply(value), -1);
    EXPECT_EQ(ClientErrors(), Messages{"Reply message is null"});
    EXPECT_TRUE(testsupport::GoodCallWorks(*client, 5000));
    return outcome;
}

Outcome GetListReply(Injection& inject)
{
    auto client = PeerClient();
    EXPECT_EQ(client->NewMessage("ManyStrings"), 0);
    EXPECT_EQ(client->Append("100"), 0);
    EXPECT_EQ(client->SendMessage(true, 5000), 0);
    std::vector<std::string> list = {"old"};
    int result = 0;
    const bool completed = inject([&] { result = client->GetReply(list); });
    Outcome outcome = Outcome::BadAlloc;
    if (completed) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ClientErrors(), Messages{});
        EXPECT_EQ(list.size(), 100u);
        if (list.size() == 100u) {
            EXPECT_EQ(list.front(), "name-0");
            EXPECT_EQ(list.back(), "name-99");
        }
        outcome = Outcome::Unaffected;
    } else {
        EXPECT_EQ(list, std::vector<std::string>{"old"}) << "the list was changed before the failure";
    }
    SyslogCapture::Clear();
    EXPECT_EQ(client->GetReply(list), -1);
    EXPECT_EQ(ClientErrors(), Messages{"Reply message is null"});
    EXPECT_TRUE(testsupport::GoodCallWorks(*client, 5000));
    return outcome;
}

Outcome IsServerReady(Injection& inject)
{
    auto client = PeerClient();
    bool ready = false;
    if (!inject([&] { ready = client->IsServerReady(); })) {
        EXPECT_EQ(ClientErrors(), Messages{});
        EXPECT_TRUE(client->IsServerReady());
        return Outcome::BadAlloc;
    }
    const Messages lines = ClientErrors();
    Outcome outcome = Outcome::Unaffected;
    if (ready) {
        EXPECT_EQ(lines, Messages{});
    } else {
        // The temporary client's one line, from the step that ran short.
        const bool known = lines == Messages{"Failed to create message (ListNames)"} || IsNoMemoryFailure(-1, lines) ||
                           IsNoReplyFailure(-1, lines);
        EXPECT_TRUE(known) << ::testing::PrintToString(lines);
        outcome = Outcome::FailureResult;
    }
    EXPECT_TRUE(client->IsServerReady());
    EXPECT_TRUE(testsupport::GoodCallWorks(*client, 5000));
    return outcome;
}

// ---- DBusServer ----

// Waits until dbus-monitor has printed the signal `member` from the server's interface.
bool MonitorSaw(const std::string& member)
{
    return g_monitor->WaitForOutput("interface=" + std::string(kServerName) + "; member=" + member + "\n", kBound);
}

// After this, dbus-monitor has printed every signal sent before on the shared connection.
void SyncWithMonitor(Server& server, unsigned long nth)
{
    const std::string marker = "Marker" + std::to_string(nth);
    EXPECT_EQ(server.NewSignal(marker.c_str()), 0);
    EXPECT_EQ(server.SendSignal(), 0);
    EXPECT_TRUE(MonitorSaw(marker));
}

bool MonitorShows(const std::string& member)
{
    return g_monitor->Output().find("; member=" + member + "\n") != std::string::npos;
}

Outcome ConstructServer(Injection& inject)
{
    std::unique_ptr<Server> server;
    if (!inject([&] { server.reset(new Server(kServerName, kServerPath, DBUS_BUS_SESSION)); }))
        return Outcome::BadAlloc;
    EXPECT_NE(server->GetConnectionName(), nullptr);
    const std::string member = "Constructed" + std::to_string(inject.Nth());
    EXPECT_EQ(server->NewSignal(member.c_str()), 0);
    EXPECT_EQ(server->SendSignal(), 0);
    EXPECT_TRUE(MonitorSaw(member));
    EXPECT_EQ(ServerErrors(), Messages{});
    return Outcome::Unaffected;
}

Outcome NewSignal(Injection& inject)
{
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    const std::string member = "New" + std::to_string(inject.Nth());
    int result = 0;
    if (!inject([&] { result = server.NewSignal(member.c_str()); }))
        return Outcome::BadAlloc;
    if (result == 0) {
        EXPECT_EQ(server.SendSignal(), 0);
        EXPECT_TRUE(MonitorSaw(member));
        EXPECT_EQ(ServerErrors(), Messages{});
        return Outcome::Unaffected;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(server.SendSignal(), -1);  // nothing prepared
    EXPECT_EQ(ServerErrors(), (Messages{"Failed to create message (" + member + ")", "Failed to send signal"}));
    SyncWithMonitor(server, inject.Nth());
    EXPECT_FALSE(MonitorShows(member));
    return Outcome::FailureResult;
}

Outcome SendSignal(Injection& inject)
{
    Server server(kServerName, kServerPath, DBUS_BUS_SESSION);
    const std::string member = "Send" + std::to_string(inject.Nth());
    EXPECT_EQ(server.NewSignal(member.c_str()), 0);
    int result = 0;
    if (!inject([&] { result = server.SendSignal(); }))
        return Outcome::BadAlloc;
    if (result == 0) {
        EXPECT_TRUE(MonitorSaw(member));
        EXPECT_EQ(ServerErrors(), Messages{});
        EXPECT_EQ(Occurrences(g_monitor->Output(), "; member=" + member + "\n"), 1u);
        return Outcome::Unaffected;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(server.SendSignal(), -1);  // released with the failure
    EXPECT_EQ(ServerErrors(), (Messages{"Failed to send signal", "Failed to send signal"}));
    SyncWithMonitor(server, inject.Nth());
    EXPECT_FALSE(MonitorShows(member));
    return Outcome::FailureResult;
}

Outcome Initialize(Injection& inject)
{
    const std::string name = "org.example.OomInit.N" + std::to_string(inject.Nth());
    const std::string path = "/org/example/OomInit/N" + std::to_string(inject.Nth());
    Server server(name.c_str(), path.c_str(), DBUS_BUS_SESSION);
    GObject* object = NewServerTestObject();
    bool result = false;
    Outcome outcome = Outcome::BadAlloc;
    if (inject([&] { result = server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object); })) {
        // The name request and the export are dbus-glib's, which ends the process when
        // memory runs out; libdbus's part is the look at what holds the path, which
        // fails before the name is asked for.
        DBusClient owner(name.c_str(), path.c_str(), "org.example.ServerTest", DBUS_BUS_SESSION);
        if (result) {
            EXPECT_TRUE(server.IsInitialized());
            EXPECT_EQ(ServerErrors(), Messages{});
            EXPECT_TRUE(owner.IsServerReady());
            outcome = Outcome::Unaffected;
        } else {
            EXPECT_FALSE(server.IsInitialized());
            EXPECT_EQ(ServerErrors(), Messages{"Failed to export object at " + path + ": Not enough memory"});
            EXPECT_FALSE(owner.IsServerReady()) << "the name was asked for";
            outcome = Outcome::FailureResult;
        }
    }
    // The server is still usable: the same Initialize without a failure works.
    if (!server.IsInitialized()) {
        EXPECT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
        EXPECT_TRUE(server.IsInitialized());
    }
    g_object_unref(object);
    return outcome;
}

// ---- BaseHook ----

// Lets the test see the environment.
class VisibleHook : public BaseHook {
public:
    using BaseHook::BaseHook;
    const std::map<std::string, std::string>& Env() const { return m_env; }
    bool Open() const { return m_handle != nullptr; }
};

Outcome ConstructHook(Injection& inject)
{
    vexastub_reset();
    const size_t open = vexastub_plugin_open_count();
    std::unique_ptr<VisibleHook> hook;
    if (!inject([&] { hook.reset(new VisibleHook(kModule, kPluginPath)); })) {
        EXPECT_EQ(vexastub_plugin_open_count(), open) << "a plug-in was left open";
        EXPECT_EQ(StubCalls(), std::vector<std::string>{});
        return Outcome::BadAlloc;
    }
    EXPECT_TRUE(hook->Open());
    EXPECT_EQ(vexastub_plugin_open_count(), open + 1);
    EXPECT_TRUE(hook->ExecHook(SDK_PLUGIN_ACTION_START));
    hook.reset();
    EXPECT_EQ(vexastub_plugin_open_count(), open);
    EXPECT_EQ(HookErrors(), Messages{});
    return Outcome::Unaffected;
}

struct EnvCase {
    const char* label;
    bool keySetBefore;
};

const EnvCase kEnvCases[] = {
    {"new key", false},
    {"key set before", true},
};

const std::string kKey = "a-key-longer-than-a-short-string";
const std::string kValue = "a value longer than a short string";
const std::string kOldValue = "the old value, also longer than a short string";

Outcome SetEnv(Injection& inject, const EnvCase& c)
{
    vexastub_reset();
    VisibleHook hook(kModule, kPluginPath);
    EXPECT_TRUE(hook.SetEnv("other-key-longer-than-short", "other"));
    if (c.keySetBefore)
        EXPECT_TRUE(hook.SetEnv(kKey, kOldValue));
    const std::map<std::string, std::string> before = hook.Env();
    const size_t calls = vexastub_call_count();
    bool result = false;
    if (!inject([&] { result = hook.SetEnv(kKey, kValue); })) {
        EXPECT_EQ(hook.Env(), before) << "the environment was changed before the failure";
        EXPECT_EQ(vexastub_call_count(), calls) << "the argument reached the plug-in";
        EXPECT_TRUE(hook.SetEnv(kKey, kValue));
        EXPECT_EQ(hook.GetEnv(kKey), kValue);
        return Outcome::BadAlloc;
    }
    EXPECT_TRUE(result);
    EXPECT_EQ(hook.GetEnv(kKey), kValue);
    EXPECT_EQ(vexastub_call_count(), calls + 1);
    EXPECT_EQ(HookErrors(), Messages{});
    return Outcome::Unaffected;
}

Outcome GetEnv(Injection& inject, const EnvCase& c)
{
    vexastub_reset();
    VisibleHook hook(kModule, kPluginPath);
    if (c.keySetBefore)
        EXPECT_TRUE(hook.SetEnv(kKey, kValue));
    const std::map<std::string, std::string> before = hook.Env();
    std::string value = "unchanged";
    if (!inject([&] { value = hook.GetEnv(kKey); })) {
        EXPECT_EQ(value, "unchanged");
        EXPECT_EQ(hook.Env(), before);
        EXPECT_EQ(hook.GetEnv(kKey), c.keySetBefore ? kValue : "");
        return Outcome::BadAlloc;
    }
    EXPECT_EQ(value, c.keySetBefore ? kValue : "");
    EXPECT_EQ(hook.Env().count(kKey), 1u);
    return Outcome::Unaffected;
}

Outcome ExecHook(Injection& inject)
{
    vexastub_reset();
    VisibleHook hook(kModule, kPluginPath);
    bool result = false;
    if (!inject([&] { result = hook.ExecHook(SDK_PLUGIN_ACTION_RELOAD); }))
        return Outcome::BadAlloc;
    EXPECT_TRUE(result);
    const std::vector<std::string> calls = StubCalls();
    EXPECT_EQ(calls.empty() ? std::string() : calls.back().substr(0, 20), "QLIBPluginAction(3, ");
    return Outcome::Unaffected;
}

// ---- the serialised wrappers ----

Outcome Wrappers(Injection& inject)
{
    vexastub_reset();
    const vexastub_func funcs[] = {
        VEXASTUB_VEXANetSetCard1,      VEXASTUB_VEXANetDNSUpdate,       VEXASTUB_BlVEXALnxIsDHCP,
        VEXASTUB_VEXANetIFGetInfo,     VEXASTUB_NetRoutetableHandler,   VEXASTUB_QLIBPluginAction,
        VEXASTUB_QLIBNetIfLinkUpEvent, VEXASTUB_QLIBNetIfLinkDownEvent, VEXASTUB_QLIBCExec};
    int scripted = 10;
    for (vexastub_func func : funcs)
        vexastub_set_result(func, scripted++);
    namespace s = vexanetsdk;
    std::vector<int> results;
    results.reserve(9);
    if (!inject([&] {
            results.push_back(s::sdk_s::VEXANetSetCard1_S(nullptr, nullptr));
            results.push_back(s::sdk_s::VEXANetDNSUpdate_S());
            results.push_back(s::sdk_s::BlVEXALnxIsDHCP_S("eth0"));
            results.push_back(s::sdk_s::VEXANetIFGetInfo_S("eth0", nullptr, nullptr));
            results.push_back(s::sdk_s::NetRoutetableHandler_S(1, "default"));
            results.push_back(s::sdk_s::QLIBPluginAction_S(SDK_PLUGIN_ACTION_START, nullptr));
            results.push_back(s::sdk_s::QLIBNetIfLinkUpEvent_S("eth0"));
            results.push_back(s::sdk_s::QLIBNetIfLinkDownEvent_S("eth0"));
            results.push_back(s::sdk_s::QLIBCExec_S("true", nullptr, nullptr, nullptr, nullptr));
        }))
        return Outcome::BadAlloc;
    EXPECT_EQ(results, (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18}));
    vexastub_reset();
    return Outcome::Unaffected;
}

// ---- the sweep ----

struct Operation {
    std::string name;
    std::function<Outcome(Injection&)> run;
};
void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

std::vector<Operation> Operations()
{
    std::vector<Operation> operations = {
        {"DBusClient_construction", ConstructClient},
        {"DBusClient_NewMessage", [](Injection& inject) { return NewMessage(inject, false); }},
        {"DBusClient_NewMessage_with_a_call_held_before", [](Injection& inject) { return NewMessage(inject, true); }},
    };
    for (const AppendCase& c : kAppendCases)
        operations.push_back(
            {std::string("DBusClient_Append_") + c.label, [&c](Injection& inject) { return Append(inject, c); }});
    operations.push_back({"DBusClient_SendMessage_without_reply", SendWithoutReply});
    for (const SendCase& c : kSendCases)
        operations.push_back({std::string("DBusClient_SendMessage_with_reply_") + c.label,
                              [&c](Injection& inject) { return SendWithReply(inject, c); }});
    operations.push_back({"DBusClient_SendMessage_of_a_call_sent_before_without_reply",
                          [](Injection& inject) { return SendAgain(inject, false); }});
    operations.push_back({"DBusClient_SendMessage_of_a_call_sent_before_with_reply",
                          [](Injection& inject) { return SendAgain(inject, true); }});
    operations.push_back({"DBusClient_GetReply_string", GetStringReply});
    operations.push_back({"DBusClient_GetReply_list_of_100", GetListReply});
    operations.push_back({"DBusClient_IsServerReady", IsServerReady});
    operations.push_back({"DBusServer_construction", ConstructServer});
    operations.push_back({"DBusServer_NewSignal", NewSignal});
    operations.push_back({"DBusServer_SendSignal", SendSignal});
    operations.push_back({"DBusServer_Initialize", Initialize});
    operations.push_back({"BaseHook_construction", ConstructHook});
    for (const EnvCase& c : kEnvCases) {
        operations.push_back(
            {std::string("BaseHook_SetEnv_") + c.label, [&c](Injection& inject) { return SetEnv(inject, c); }});
        operations.push_back(
            {std::string("BaseHook_GetEnv_") + c.label, [&c](Injection& inject) { return GetEnv(inject, c); }});
    }
    operations.push_back({"BaseHook_ExecHook", ExecHook});
    operations.push_back({"sdk_s_the_nine_wrappers", Wrappers});
    return operations;
}

struct Tally {
    unsigned long points = 0;  // allocations failed in turn
    unsigned long failures = 0;
    unsigned long badAllocs = 0;
    unsigned long unaffected = 0;
};

// The peer and the monitor, for every test of the program.
class SharedPeers : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_peer = new testsupport::Peer(kPeerName);
        g_monitor = new testsupport::ChildProcess(
            {"/usr/bin/dbus-monitor", "--session", "type='signal',interface='" + std::string(kServerName) + "'"});
        // It prints its own NameAcquired/NameLost once it monitors.
        if (!g_monitor->WaitForOutput("member=Name", kBound))
            ADD_FAILURE() << "dbus-monitor did not start: " << g_monitor->Output();
    }
    void TearDown() override
    {
        delete g_monitor;
        g_monitor = nullptr;
        delete g_peer;
        g_peer = nullptr;
    }
};
::testing::Environment* const g_sharedPeers = ::testing::AddGlobalTestEnvironment(new SharedPeers);

class MemoryExhaustion : public ::testing::TestWithParam<Operation> {
protected:
    static void TearDownTestSuite()
    {
        std::printf(
            "\n| operation | allocations failed in turn | failure result | std::bad_alloc | as without failure, last "
            "run included |\n"
            "|---|---:|---:|---:|---:|\n");
        for (const auto& entry : Tallies())
            std::printf("| %s | %lu | %lu | %lu | %lu |\n", entry.first.c_str(), entry.second.points,
                        entry.second.failures, entry.second.badAllocs, entry.second.unaffected);
        std::fflush(stdout);
    }
    static std::vector<std::pair<std::string, Tally>>& Tallies()
    {
        static std::vector<std::pair<std::string, Tally>> tallies;
        return tallies;
    }
};

TEST_P(MemoryExhaustion, EachAllocationFailingInTurnEndsInAPromisedOutcome)
{
    const Operation& operation = GetParam();
    Tally tally;
    for (unsigned long nth = 1;; ++nth) {
        SCOPED_TRACE(operation.name + " with allocation " + std::to_string(nth) + " failing");
        SyslogCapture::Clear();
        Injection inject(nth);
        const Outcome outcome = operation.run(inject);
        const bool injected = AllocFailure::Injected();
        if (testsupport::LeakCheckAvailable())
            EXPECT_FALSE(testsupport::LeaksNow()) << "unreachable memory after the run (LeakSanitizer's report above)";
        if (HasFailure())
            break;
        if (!injected) {
            // The operation ran its course: it is done as without any failure.
            EXPECT_EQ(outcome, Outcome::Unaffected);
            ++tally.unaffected;
            break;
        }
        ++tally.points;
        switch (outcome) {
            case Outcome::Unaffected:
                ++tally.unaffected;
                break;
            case Outcome::FailureResult:
                ++tally.failures;
                break;
            case Outcome::BadAlloc:
                ++tally.badAllocs;
                break;
        }
        if (nth == kMostPoints) {
            ADD_FAILURE() << "more than " << kMostPoints << " allocations";
            break;
        }
    }
    Tallies().push_back({operation.name, tally});
}

INSTANTIATE_TEST_SUITE_P(Operations, MemoryExhaustion, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             std::string name;
                             for (char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// Keeps the compiler from leaving out an allocation whose block nothing reads.
template <typename T>
T* Keep(T* block)
{
    static T* volatile sink;
    sink = block;
    return sink;
}

// The injector counts what it should and nothing else.
struct CountCase {
    const char* label;
    std::function<void()> call;
    bool counted;
};

TEST(AllocationFailureInjector, CountsOnlyTheLibrarysAllocations)
{
    auto client = PeerClient();
    const CountCase cases[] = {
        {"the test's own std::string", [] { Keep(std::string(100, 'x').data()); }, false},
        {"the test's own malloc", [] { free(Keep(malloc(100))); }, false},
        {"GLib's allocator", [] { g_free(Keep(g_malloc(100))); }, false},
        {"libdbus called by the test", [] { dbus_message_unref(dbus_message_new_signal("/a", "a.b", "C")); }, false},
        {"libdbus called by the library", [&] { client->NewMessage("String"); }, true},
        {"std::string copied by the library", [] { BaseHook hook(kModule, kPluginPath); }, true},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.label);
        EmptyMessageCache empty;
        {
            testsupport::FailAllocation armed(1000000);
            c.call();
            EXPECT_GT(AllocFailure::Seen(), 0u) << "the allocation did not go through the injector";
            EXPECT_EQ(AllocFailure::Counted() > 0, c.counted) << AllocFailure::Counted();
        }
        EXPECT_FALSE(AllocFailure::Injected());
    }
}

TEST(AllocationFailureInjector, FailsTheNthCountedAllocationOnly)
{
    auto client = PeerClient();
    EmptyMessageCache empty;
    QuietSessionSocket();
    {
        testsupport::FailAllocation armed(1);
        EXPECT_EQ(client->NewMessage("String"), -1);
        EXPECT_TRUE(AllocFailure::Injected());
        // Once failed, it lets the following allocations through.
        EXPECT_EQ(client->NewMessage("String"), 0);
    }
    EXPECT_TRUE(testsupport::GoodCallWorks(*client, 5000));
}

TEST(AllocationFailureInjector, ArmedWithinAFunctionFailsNothingOutsideIt)
{
    EXPECT_FALSE(AllocFailure::ArmWithin("no_library_exports_this_function"));
    auto client = PeerClient();
    EmptyMessageCache empty;
    {
        testsupport::FailAllocation armed("dbus_connection_unregister_object_path", 1);
        ASSERT_TRUE(armed.Armed());
        EXPECT_EQ(client->NewMessage("String"), 0);
        EXPECT_GT(AllocFailure::Seen(), 0u);
        EXPECT_FALSE(AllocFailure::Injected());
    }
    EXPECT_TRUE(testsupport::GoodCallWorks(*client, 5000));
}

// ---- One step of an operation failing ----

// The count that keeps a call within the size limit is kept on the call: a call whose
// count could not start is never handed out, uncounted.
TEST(AllocationFailureAtAStep, NewMessageWhoseSizeCountCannotStartFails)
{
    // The count's slot is allocated once in the process: here, not in the step below.
    EXPECT_EQ(PeerClient()->NewMessage("String"), 0);
    auto client = PeerClient();
    SyslogCapture::Clear();
    int result = 0;
    {
        // A message made afresh: libdbus's cached ones already have room for the count.
        EmptyMessageCache empty;
        testsupport::FailAllocation failing("dbus_message_set_data", 1);
        ASSERT_TRUE(failing.Armed());
        result = client->NewMessage("String");
        ASSERT_TRUE(AllocFailure::Injected()) << "NewMessage started no size count";
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(client->Append(true), -1);  // no call held
    EXPECT_EQ(ClientErrors(), (Messages{"Failed to create message (String)", "Message is null"}));
    EXPECT_TRUE(testsupport::GoodCallWorks(*client, 5000));
}

const char kProbedName[] = "org.example.OomProbed";
const char kProbedPath[] = "/org/example/OomProbed";

// Initialize with the first allocation of each letting go of a path's probe failing.
bool InitializeWhileTheProbeCannotGo(Server& server, GObject* object)
{
    testsupport::FailAllocation failing("dbus_connection_unregister_object_path", 1);
    EXPECT_TRUE(failing.Armed());
    const bool result = server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object);
    EXPECT_TRUE(AllocFailure::Injected()) << "no probe was let go";
    return result;
}

// Initialize takes the path with a registration of its own (the probe) and lets it go
// when it is done. When libdbus has no memory to let it go, the probe stays, held for
// the library: the next Initialize at the path lets it go first, and refuses for memory
// when that fails again, not as a path that something else holds.
TEST(AllocationFailureAtAStep, APathProbeLeftByAMemoryFailureIsLetGoByTheNextInitialize)
{
    GObject* object = NewServerTestObject();
    {
        // A name that is not UTF-8 is refused once the path is taken: the probe goes at once.
        Server refused("org.example.OomProbed\xff", kProbedPath, DBUS_BUS_SESSION);
        SyslogCapture::Clear();
        EXPECT_FALSE(InitializeWhileTheProbeCannotGo(refused, object));
        EXPECT_EQ(ServerErrors(),
                  Messages{"Failed to acquire org.example.OomProbed\\xff: the name is not valid UTF-8"});
    }
    {
        // An export at another path meanwhile forgets the exports that are gone, not the probe.
        Server other("org.example.OomProbedOther", "/org/example/OomProbedOther", DBUS_BUS_SESSION);
        EXPECT_TRUE(other.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    }
    DBusClient owner(kProbedName, kProbedPath, "org.example.ServerTest", DBUS_BUS_SESSION);
    {
        Server again(kProbedName, kProbedPath, DBUS_BUS_SESSION);
        SyslogCapture::Clear();
        EXPECT_FALSE(InitializeWhileTheProbeCannotGo(again, object));
        EXPECT_EQ(ServerErrors(),
                  Messages{"Failed to export object at " + std::string(kProbedPath) + ": Not enough memory"});
        EXPECT_FALSE(owner.IsServerReady()) << "the name was asked for";
    }
    Server server(kProbedName, kProbedPath, DBUS_BUS_SESSION);
    SyslogCapture::Clear();
    EXPECT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object));
    EXPECT_EQ(ServerErrors(), Messages{});
    // The object answers at the path (inside SendMessage: nothing else dispatches here).
    std::string answer;
    EXPECT_EQ(owner.NewMessage("Ping"), 0);
    EXPECT_EQ(owner.SendMessage(true, 5000), 0);
    EXPECT_EQ(owner.GetReply(answer), 0);
    EXPECT_EQ(answer, "pong");
    g_object_unref(object);
}

}  // namespace
