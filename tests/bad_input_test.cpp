// SPDX-License-Identifier: MIT
// Every string the API takes, given bad values: empty, invalid D-Bus names, over
// 255 bytes, not UTF-8, an embedded NUL, null where the type allows it. Each row
// gives the result and the log line, and the process goes on working afterwards.
#include <dbus/dbus-glib-lowlevel.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "good_call.h"
#include "peer.h"
#include "private_bus.h"
#include "scenario.h"
#include "server_object.h"
#include "stub_helpers.h"
#include "syslog_capture.h"
#include "vexanetsdk/base_hook.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "vexanetsdk/sdk_s.h"
#include "wait.h"

using testsupport::SyslogCapture;
using Messages = std::vector<std::string>;

namespace {

const std::string kLong(300, 'a');
const std::string kLongName = "org." + std::string(260, 'n');
const std::string kNotUtf8 = "bad\xff\xfe";
const std::string kNotUtf8Logged = "bad\\xff\\xfe";  // as a log line shows it
const std::string kWithNul("before\0after", 12);
const char kPeerName[] = "org.example.BadInputPeer";

class BadInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peer = new testsupport::Peer(kPeerName); }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override
    {
        SyslogCapture::Clear();
        vexastub_reset();
    }
    static testsupport::Peer* s_peer;
};
testsupport::Peer* BadInput::s_peer = nullptr;

// A name that NewMessage refuses: -1, its line, and no call held (Append logs "Message is null").
struct NameRow {
    const char* label;
    std::string name, path, interface;
    const char* method;  // null: the null pointer
    std::string line;
};

TEST_F(BadInput, DBusClient)
{
    const std::string p = testsupport::kPeerPath, i = testsupport::kPeerInterface, n = kPeerName;
    const std::string longMember(256, 'm');
    const std::string refused = "Failed to create message (Echo)";
    const NameRow rows[] = {
        {"empty service", "", p, i, "Echo", refused},
        {"invalid service", "org..Peer", p, i, "Echo", refused},
        {"service with a blank", "org.example.Has Blank", "/a", "a.b", "M", "Failed to create message (M)"},
        {"service over 255 bytes", kLongName, p, i, "Echo", refused},
        {"service not UTF-8", kNotUtf8, p, i, "Echo", refused},
        {"service not UTF-8 in an element", "org.\xff.x", "/a", "a.b", "M", "Failed to create message (M)"},
        {"empty path", n, "", i, "Echo", refused},
        {"invalid path", n, "/a b", i, "Echo", refused},
        {"relative path", n, "relative", "a.b", "M", "Failed to create message (M)"},
        {"path with trailing slash", n, "/a/", "a.b", "M", "Failed to create message (M)"},
        {"path with double slash", n, "/a//b", "a.b", "M", "Failed to create message (M)"},
        {"path not UTF-8", n, "/" + kNotUtf8, i, "Echo", refused},
        {"empty interface", n, p, "", "Echo", refused},
        {"invalid interface", n, p, "org.example.", "Echo", refused},
        {"interface of one element", n, "/a", "single", "M", "Failed to create message (M)"},
        {"interface over 255 bytes", n, p, kLongName, "Echo", refused},
        {"null method", n, p, i, nullptr, "Method name is null"},
        {"empty method", n, p, i, "", "Failed to create message ()"},
        {"invalid method", n, p, i, "9lives", "Failed to create message (9lives)"},
        {"method with a dot", n, "/a", "a.b", "a.b", "Failed to create message (a.b)"},
        {"method with a dash", n, "/a", "a.b", "do-it", "Failed to create message (do-it)"},
        {"method over 255 bytes", n, p, i, longMember.c_str(), "Failed to create message (" + longMember + ")"},
        {"method not UTF-8", n, p, i, "Echo\xff", "Failed to create message (Echo\\xff)"},
        {"method of one letter not UTF-8", n, "/a", "a.b", "M\xfe", "Failed to create message (M\\xfe)"},
    };
    for (const NameRow& row : rows) {
        SCOPED_TRACE(row.label);
        SyslogCapture::Clear();
        vexanetsdk::dbus::DBusClient client(row.name.c_str(), row.path.c_str(), row.interface.c_str(),
                                            DBUS_BUS_SESSION);
        EXPECT_EQ(client.NewMessage(row.method), -1);
        EXPECT_EQ(client.Append(true), -1) << "a call is held after a failed NewMessage";
        EXPECT_EQ(SyslogCapture::ErrorMessages("dbus_client.cpp"), (Messages{row.line, "Message is null"}));
    }
    EXPECT_TRUE(testsupport::GoodCallWorks(kPeerName)) << "after the table";
}

// Which Append a row calls.
enum class Overload { kCString, kNullPointer, kStdString };

// A string appended to a good call: Append's result and line (empty: none), and the call
// goes out with what was taken.
struct AppendRow {
    const char* label;
    std::string text;
    Overload overload;
    int result;
    std::string line;
};

TEST_F(BadInput, DBusClientAppend)
{
    const std::string notUtf8 = "Failed to append args (string:" + kNotUtf8Logged + ")";
    const AppendRow rows[] = {
        {"null", "", Overload::kNullPointer, -1, "Failed to append args (string:(null))"},
        {"empty", "", Overload::kCString, 0, ""},
        {"over 255 bytes", kLong, Overload::kCString, 0, ""},
        {"not UTF-8", kNotUtf8, Overload::kCString, -1, notUtf8},
        {"std::string with NUL", kWithNul, Overload::kStdString, 0, ""},
        {"std::string not UTF-8", kNotUtf8, Overload::kStdString, -1, notUtf8},
    };
    for (const AppendRow& row : rows) {
        SCOPED_TRACE(row.label);
        SyslogCapture::Clear();
        vexanetsdk::dbus::DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface,
                                            DBUS_BUS_SESSION);
        ASSERT_EQ(client.NewMessage("Echo"), 0);
        const int result = row.overload == Overload::kStdString ? client.Append(row.text)
                           : row.overload == Overload::kCString ? client.Append(row.text.c_str())
                                                                : client.Append(static_cast<const char*>(nullptr));
        EXPECT_EQ(result, row.result);
        // Whatever was refused, the call still goes out with what was taken.
        EXPECT_EQ(client.SendMessage(true, 10000), 0);
        std::string echoed;
        EXPECT_EQ(client.GetReply(echoed), 0);
        // A std::string goes up to its first NUL.
        EXPECT_EQ(echoed, row.result == 0 ? "('" + std::string(row.text.c_str()) + "',)" : "()");
        EXPECT_EQ(SyslogCapture::ErrorMessages("dbus_client.cpp"), row.line.empty() ? Messages{} : Messages{row.line});
    }
    EXPECT_TRUE(testsupport::GoodCallWorks(kPeerName)) << "after the table";
}

// NewSignal refuses the member or the interface made of the name: -1 with its line, and
// SendSignal, with nothing prepared, -1. Then Initialize of the same server.
struct ServerRow {
    const char* label;
    std::string name, path;
    const char* member;  // null: the null pointer
    std::string signalLine;
    bool initialize;
    std::string initializeLinePrefix;  // empty: no line
};

TEST_F(BadInput, DBusServer)
{
    const std::string longMember(256, 'm');
    const auto refused = [](const std::string& member) { return "Failed to create message (" + member + ")"; };
    const std::string hola = refused("Hola");
    const std::string notUtf8 = "Failed to acquire " + kNotUtf8Logged + ": the name is not valid UTF-8";
    const std::string badPath = "Invalid object path /" + kNotUtf8Logged;
    const ServerRow rows[] = {
        {"empty name", "", "/bad/a", "Hola", hola, false, "Failed to acquire : "},
        {"name not an interface", "org.example.Bad-Dash", "/bad/b", "Hola", hola, true, ""},
        {"another name not an interface", "org.example.Has-Dash", "/bad/n", "Hola", hola, true, ""},
        {"unique name as interface", ":1.5", "/bad/o", "Hola", hola, false, "Failed to acquire :1.5: "},
        {"invalid name", "org..bad", "/bad/c", "Hola", hola, false, "Failed to acquire org..bad: "},
        {"name over 255 bytes", kLongName, "/bad/d", "Hola", hola, false, "Failed to acquire " + kLongName + ": "},
        {"name not UTF-8", kNotUtf8, "/bad/e", "Hola", hola, false, notUtf8},
        {"empty path", "org.example.BadF", "", "Hola", hola, false, "Invalid object path "},
        {"relative path", "org.example.BadP", "bad", "Hola", hola, false, "Invalid object path bad"},
        {"path not UTF-8", "org.example.BadG", "/" + kNotUtf8, "Hola", hola, false, badPath},
        {"null member", "org.example.BadH", "/bad/h", nullptr, "Method name is null", true, ""},
        {"empty member", "org.example.BadI", "/bad/i", "", refused(""), true, ""},
        {"member with a dash", "org.example.BadL", "/bad/l", "bad-member", refused("bad-member"), true, ""},
        {"member with a dot", "org.example.BadM", "/bad/m", "a.b", refused("a.b"), true, ""},
        {"member over 255 bytes", "org.example.BadJ", "/bad/j", longMember.c_str(), refused(longMember), true, ""},
        {"member not UTF-8", "org.example.BadK", "/bad/k", "Hola\xff", refused("Hola\\xff"), true, ""},
    };
    for (const ServerRow& row : rows) {
        SCOPED_TRACE(row.label);
        SyslogCapture::Clear();
        vexanetsdk::dbus::DBusServer server(row.name.c_str(), row.path.c_str(), DBUS_BUS_SESSION);
        EXPECT_EQ(server.NewSignal(row.member), -1);
        EXPECT_EQ(server.SendSignal(), -1);
        EXPECT_EQ(SyslogCapture::ErrorMessages("dbus_server.cpp"), (Messages{row.signalLine, "Failed to send signal"}));

        SyslogCapture::Clear();
        GObject* exported = NewServerTestObject();
        EXPECT_EQ(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), exported), row.initialize);
        const Messages lines = SyslogCapture::ErrorMessages("dbus_server.cpp");
        if (row.initializeLinePrefix.empty()) {
            EXPECT_TRUE(lines.empty()) << lines[0];
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(row.initializeLinePrefix, 0), 0u) << lines[0];
        }
        g_object_unref(exported);
    }
    EXPECT_TRUE(testsupport::GoodCallWorks(kPeerName)) << "after the table";
}

TEST_F(BadInput, BaseHook)
{
    const struct {
        const char* label;
        std::string module, path, key, value;
        std::string sdkModule, sdkKey, sdkValue;           // what the SDK receives: up to the first NUL
        std::string loggedModule, loggedKey, loggedValue;  // what a log line shows of them
    } rows[] = {
        {"empty strings", "", "", "", "", "", "", "", "", "", ""},
        {"over 255 bytes", kLong, kLong, kLong, kLong, kLong, kLong, kLong, kLong, kLong, kLong},
        {"not UTF-8", kNotUtf8, kNotUtf8, kNotUtf8, kNotUtf8, kNotUtf8, kNotUtf8, kNotUtf8, kNotUtf8Logged,
         kNotUtf8Logged, kNotUtf8Logged},
        {"line breaks", "m\nx", "m\nx", "k\r\n", "v\tw", "m\nx", "k\r\n", "v\tw", "m\\nx", "k\\r\\n", "v\\tw"},
        {"embedded NUL", kWithNul, kWithNul, kWithNul, kWithNul, "before", "before", "before", "before", "before",
         "before"},
        {"format directives", "%s%n", "%s%n", "%s%n%x", "%n%n", "%s%n", "%s%n%x", "%n%n", "%s%n", "%s%n%x", "%n%n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        vexastub_reset();
        SyslogCapture::Clear();
        vexanetsdk::hook::BaseHook hook(row.module, row.path);
        EXPECT_TRUE(hook.SetEnv(row.key, row.value));
        EXPECT_EQ(hook.GetEnv(row.key), row.value) << "the environment keeps the whole string";
        EXPECT_TRUE(hook.ExecHook(SDK_PLUGIN_ACTION_START));
        const std::vector<std::string> calls = StubCalls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].rfind("QLIBPluginSDKInit(\"" + row.sdkModule + "\", ", 0), 0u) << calls[0];
        EXPECT_NE(calls[1].find(", \"" + row.sdkKey + "\", \"" + row.sdkValue + "\")"), std::string::npos) << calls[1];
        EXPECT_TRUE(SyslogCapture::ErrorMessages("base_hook.cpp").empty());

        // Refusals log the strings as data, never as a format.
        vexastub_plugin_refuse_arg(row.sdkKey.c_str());
        SyslogCapture::Clear();
        EXPECT_FALSE(hook.SetEnv(row.key, row.value));
        EXPECT_EQ(SyslogCapture::ErrorMessages("base_hook.cpp"),
                  Messages{"Failed to set plugin argument key=" + row.loggedKey + " value=" + row.loggedValue});
        vexastub_plugin_fail_open(row.sdkModule.c_str(), std::string(row.path.c_str()).c_str());
        SyslogCapture::Clear();
        vexanetsdk::hook::BaseHook failing(row.module, row.path);
        EXPECT_EQ(
            SyslogCapture::ErrorMessages("base_hook.cpp"),
            Messages{"Failed to init hook in module [" + row.loggedModule + "] and path [" + row.loggedModule + "]"});
    }
    EXPECT_TRUE(testsupport::GoodCallWorks(kPeerName)) << "after the table";
}

TEST_F(BadInput, SerialisedWrappers)
{
    const struct {
        const char* label;
        const char* text;
        std::string recorded;
    } rows[] = {
        {"null", nullptr, "NULL"},
        {"empty", "", "\"\""},
        {"over 255 bytes", kLong.c_str(), "\"" + kLong + "\""},
        {"not UTF-8", kNotUtf8.c_str(), "\"" + kNotUtf8 + "\""},
        {"format directives", "%s%n%s", "\"%s%n%s\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        vexastub_reset();
        SyslogCapture::Clear();
        EXPECT_EQ(vexanetsdk::sdk_s::BlVEXALnxIsDHCP_S(row.text), 0);
        EXPECT_EQ(vexanetsdk::sdk_s::QLIBCExec_S(row.text, row.text, row.text, row.text, row.text), 0);
        const std::vector<std::string> calls = StubCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], "BlVEXALnxIsDHCP(" + row.recorded + ")");
        const std::string r = row.recorded;
        EXPECT_EQ(calls[1], "QLIBCExec(" + r + ", " + r + ", " + r + ", " + r + ", " + r + ")");
        EXPECT_EQ(SyslogCapture::Lines().size(), 4u);
    }
    EXPECT_TRUE(testsupport::GoodCallWorks(kPeerName)) << "after the table";
}

// ---- Limits of the protocol, each in a process of its own: before they were refused,
// the call crashed or stalled libdbus, or the bus daemon dropped the connection.

using vexanetsdk::dbus::DBusClient;

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A signature holds at most 255 type codes. VEXA_ARGUMENT_KIND: "strings" or "booleans".
TEST(BadInputChild, DISABLED_TheArgumentAfterThe255thIsRefused)
{
    VEXA_CHILD_SCENARIO();
    const std::string kind = std::getenv("VEXA_ARGUMENT_KIND") ? std::getenv("VEXA_ARGUMENT_KIND") : "";
    ASSERT_TRUE(kind == "strings" || kind == "booleans");
    const bool strings = kind == "strings";
    const auto append = [&](DBusClient& client) { return strings ? client.Append("s") : client.Append(true); };
    const std::string line = strings ? "Failed to append args (string:s)" : "Failed to append args (boolean:1)";
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    ASSERT_EQ(client.NewMessage("Echo"), 0);
    for (int i = 1; i <= 255; ++i)
        ASSERT_EQ(append(client), 0) << "argument " << i;
    EXPECT_TRUE(SyslogCapture::ErrorMessages("dbus_client.cpp").empty());
    EXPECT_EQ(append(client), -1);
    EXPECT_EQ(append(client), -1);
    EXPECT_EQ(SyslogCapture::ErrorMessages("dbus_client.cpp"), (Messages{line, line}));
    // The call goes with its 255 arguments.
    ASSERT_EQ(client.SendMessage(true, 10000), 0);
    std::string echoed;
    ASSERT_EQ(client.GetReply(echoed), 0);
    EXPECT_EQ(Occurrences(echoed, strings ? "'s'" : "true"), 255u) << echoed.substr(0, 80);
    EXPECT_TRUE(testsupport::GoodCallWorks(client));
    EXPECT_TRUE(testsupport::GoodCallWorks(kPeerName));
}

TEST_F(BadInput, TheArgumentAfterThe255thIsRefused)
{
    for (const char* kind : {"strings", "booleans"}) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(testsupport::ScenarioPasses("BadInputChild.DISABLED_TheArgumentAfterThe255thIsRefused",
                                                {{"VEXA_ARGUMENT_KIND", kind}}, std::chrono::seconds(30)));
    }
}

// A string refused as not UTF-8 leaves the call's size as it was: three of 50 MiB,
// together over the 128 MiB limit, then one of 40 MiB, which fits alone.
TEST_F(BadInput, RefusedStringsLeaveTheCallsSizeAsItWas)
{
    constexpr size_t kMiB = 1024 * 1024;
    std::string text(50 * kMiB, 'a');  // one buffer for every string, to keep memory down
    text[0] = '\xff';
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    ASSERT_EQ(client.NewMessage("Echo"), 0);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(client.Append(text.c_str()), -1) << "string " << i;
    text[0] = 'a';
    text[40 * kMiB] = '\0';
    EXPECT_EQ(client.Append(text.c_str()), 0) << "the refused strings were counted as the call's";
    const Messages lines = SyslogCapture::ErrorMessages("dbus_client.cpp");
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("Failed to append args (string:\\xffaaaa", 0), 0u) << line.substr(0, 80);
    EXPECT_TRUE(testsupport::GoodCallWorks(client));
    EXPECT_TRUE(testsupport::GoodCallWorks(kPeerName));
}

// "/aaa...", a valid object path of `length` bytes.
std::string PathOf(size_t length) { return "/" + std::string(length - 1, 'a'); }

// The array of a header's fields may take 64 MiB: a path over that, or one that fits
// alone but not with the other fields, is refused before the bus sees it.
TEST(BadInputChild, DISABLED_APathOverTheHeadersLimitIsRefused)
{
    VEXA_CHILD_SCENARIO();
    for (size_t length : {size_t{DBUS_MAXIMUM_ARRAY_LENGTH} + 1, size_t{DBUS_MAXIMUM_ARRAY_LENGTH} - 64}) {
        SCOPED_TRACE(length);
        const std::string path = PathOf(length);
        SyslogCapture::Clear();
        DBusClient client(kPeerName, path.c_str(), testsupport::kPeerInterface, DBUS_BUS_SESSION);
        EXPECT_EQ(client.NewMessage("Echo"), -1);
        client.SendMessage(false, -1);  // what a daemon does next, unchecked
        EXPECT_EQ(SyslogCapture::ErrorMessages("dbus_client.cpp"),
                  (Messages{"Failed to create message (Echo)", "Failed to send message"}));

        SyslogCapture::Clear();
        vexanetsdk::dbus::DBusServer server("org.example.BadInputPeer.Signals", path.c_str(), DBUS_BUS_SESSION);
        EXPECT_EQ(server.NewSignal("Hola"), -1);
        EXPECT_EQ(server.SendSignal(), -1);
        EXPECT_EQ(SyslogCapture::ErrorMessages("dbus_server.cpp"),
                  (Messages{"Failed to create message (Hola)", "Failed to send signal"}));
        EXPECT_TRUE(testsupport::GoodCallWorks(kPeerName));
    }
}

TEST_F(BadInput, APathOverTheHeadersLimitIsRefused)
{
    EXPECT_TRUE(testsupport::ScenarioPasses("BadInputChild.DISABLED_APathOverTheHeadersLimitIsRefused", {},
                                            std::chrono::seconds(120)));
}

// Counts the calls to "Echo" that reach this process at a path of `length` bytes.
DBusHandlerResult CountLongEchoes(DBusConnection*, DBusMessage* message, void* data)
{
    const char* path = dbus_message_get_path(message);
    if (dbus_message_is_method_call(message, testsupport::kPeerInterface, "Echo") && path &&
        std::string(path).size() == 67108000)
        ++*static_cast<int*>(data);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// A path just inside the limit, on a bus that takes messages of the protocol's
// 128 MiB: the bus daemon reads it, adds the sender and hands it back to this process,
// whose connection reads it too; signals at such a path go out.
TEST(BadInputChild, DISABLED_APathInsideTheHeadersLimitGoes)
{
    VEXA_CHILD_SCENARIO();
    const std::string path = PathOf(67108000);
    DBusGConnection* shared = dbus_g_bus_get(DBUS_BUS_SESSION, nullptr);
    ASSERT_NE(shared, nullptr);
    DBusConnection* connection = dbus_g_connection_get_connection(shared);
    // libdbus stops reading at 63 MiB queued by default, which would hold up the answers
    // to the queries below behind the call until their time-out.
    dbus_connection_set_max_received_size(connection, DBUS_MAXIMUM_MESSAGE_LENGTH * 2);
    int echoes = 0;
    ASSERT_TRUE(dbus_connection_add_filter(connection, CountLongEchoes, &echoes, nullptr));
    SyslogCapture::Clear();
    DBusClient self(dbus_bus_get_unique_name(connection), path.c_str(), testsupport::kPeerInterface, DBUS_BUS_SESSION);
    ASSERT_EQ(self.NewMessage("Echo"), 0);
    ASSERT_EQ(self.Append("inside"), 0);
    ASSERT_EQ(self.SendMessage(false, -1), 0);
    // Each query of the bus reads and dispatches what has come in meanwhile.
    DBusClient bus("org.freedesktop.DBus", "/", "a.b", DBUS_BUS_SESSION);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return bus.IsServerReady() && echoes == 1; }, std::chrono::seconds(60),
                                       std::chrono::milliseconds(50)));

    vexanetsdk::dbus::DBusServer server("org.example.BadInputPeer.Signals", path.c_str(), DBUS_BUS_SESSION);
    EXPECT_EQ(server.NewSignal("Hola"), 0);
    EXPECT_EQ(server.SendSignal(), 0);
    EXPECT_TRUE(bus.IsServerReady()) << "the bus daemon dropped the connection";
    EXPECT_TRUE(SyslogCapture::ErrorMessages("dbus_client.cpp").empty());
    EXPECT_TRUE(SyslogCapture::ErrorMessages("dbus_server.cpp").empty());
    dbus_connection_remove_filter(connection, CountLongEchoes, &echoes);
    dbus_g_connection_unref(shared);
}

TEST(BadInputLimits, APathInsideTheHeadersLimitGoes)
{
    testsupport::PrivateBus bus("large-messages.conf");
    EXPECT_TRUE(testsupport::ScenarioPasses("BadInputChild.DISABLED_APathInsideTheHeadersLimitGoes",
                                            {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}, std::chrono::seconds(120)));
}

}  // namespace
