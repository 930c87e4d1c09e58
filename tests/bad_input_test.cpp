// Every string the API takes, given bad values: empty, invalid D-Bus names, over
// 255 bytes, not UTF-8, an embedded NUL, null where the type allows it. Each row
// gives the result and the log line, and the process goes on working afterwards.
#include <gtest/gtest.h>
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include "peer.h"
#include "server_object.h"
#include "stub_helpers.h"
#include "syslog_capture.h"
#include "vexanetsdk/base_hook.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "vexanetsdk/sdk_s.h"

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
    // The process still makes a good call after the table.
    void ExpectAGoodCallWorks()
    {
        vexanetsdk::dbus::DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface,
                                            DBUS_BUS_SESSION);
        std::string value;
        ASSERT_EQ(client.NewMessage("String"), 0);
        ASSERT_EQ(client.SendMessage(true, 10000), 0);
        ASSERT_EQ(client.GetReply(value), 0);
        EXPECT_EQ(value, "hello from the peer");
    }
    static testsupport::Peer* s_peer;
};
testsupport::Peer* BadInput::s_peer = nullptr;

struct ClientRow {
    const char* label;
    std::string name, path, interface;
    const char* method;    // null: the null pointer
    int newMessage;        // NewMessage's result
    bool appendString;     // also append `appended` (needs a call)
    const char* appended;  // null: the null pointer
    std::string appendedStd;
    bool useStdString;
    int append;  // Append's result
    Messages lines;
};

TEST_F(BadInput, DBusClient)
{
    const std::string p = testsupport::kPeerPath, i = testsupport::kPeerInterface, n = kPeerName;
    const std::string longMember(256, 'm');
    const std::vector<ClientRow> rows = {
        {"empty service", "", p, i, "Echo", -1, false, nullptr, "", false, 0, {"Failed to create message (Echo)"}},
        {"invalid service",
         "org..Peer",
         p,
         i,
         "Echo",
         -1,
         false,
         nullptr,
         "",
         false,
         0,
         {"Failed to create message (Echo)"}},
        {"service over 255 bytes",
         kLongName,
         p,
         i,
         "Echo",
         -1,
         false,
         nullptr,
         "",
         false,
         0,
         {"Failed to create message (Echo)"}},
        {"service not UTF-8",
         kNotUtf8,
         p,
         i,
         "Echo",
         -1,
         false,
         nullptr,
         "",
         false,
         0,
         {"Failed to create message (Echo)"}},
        {"empty path", n, "", i, "Echo", -1, false, nullptr, "", false, 0, {"Failed to create message (Echo)"}},
        {"invalid path", n, "/a b", i, "Echo", -1, false, nullptr, "", false, 0, {"Failed to create message (Echo)"}},
        {"path not UTF-8",
         n,
         "/" + kNotUtf8,
         i,
         "Echo",
         -1,
         false,
         nullptr,
         "",
         false,
         0,
         {"Failed to create message (Echo)"}},
        {"empty interface", n, p, "", "Echo", -1, false, nullptr, "", false, 0, {"Failed to create message (Echo)"}},
        {"invalid interface",
         n,
         p,
         "org.example.",
         "Echo",
         -1,
         false,
         nullptr,
         "",
         false,
         0,
         {"Failed to create message (Echo)"}},
        {"interface over 255 bytes",
         n,
         p,
         kLongName,
         "Echo",
         -1,
         false,
         nullptr,
         "",
         false,
         0,
         {"Failed to create message (Echo)"}},
        {"null method", n, p, i, nullptr, -1, false, nullptr, "", false, 0, {"Method name is null"}},
        {"empty method", n, p, i, "", -1, false, nullptr, "", false, 0, {"Failed to create message ()"}},
        {"invalid method", n, p, i, "9lives", -1, false, nullptr, "", false, 0, {"Failed to create message (9lives)"}},
        {"method over 255 bytes",
         n,
         p,
         i,
         longMember.c_str(),
         -1,
         false,
         nullptr,
         "",
         false,
         0,
         {"Failed to create message (" + longMember + ")"}},
        {"method not UTF-8",
         n,
         p,
         i,
         "Echo\xff",
         -1,
         false,
         nullptr,
         "",
         false,
         0,
         {"Failed to create message (Echo\\xff)"}},
        {"append null", n, p, i, "Echo", 0, true, nullptr, "", false, -1, {"Failed to append args (string:(null))"}},
        {"append empty", n, p, i, "Echo", 0, true, "", "", false, 0, {}},
        {"append over 255 bytes", n, p, i, "Echo", 0, true, kLong.c_str(), "", false, 0, {}},
        {"append not UTF-8",
         n,
         p,
         i,
         "Echo",
         0,
         true,
         kNotUtf8.c_str(),
         "",
         false,
         -1,
         {"Failed to append args (string:" + kNotUtf8Logged + ")"}},
        {"append std::string with NUL", n, p, i, "Echo", 0, true, nullptr, kWithNul, true, 0, {}},
        {"append std::string not UTF-8",
         n,
         p,
         i,
         "Echo",
         0,
         true,
         nullptr,
         kNotUtf8,
         true,
         -1,
         {"Failed to append args (string:" + kNotUtf8Logged + ")"}},
    };
    for (const ClientRow& row : rows) {
        SCOPED_TRACE(row.label);
        SyslogCapture::Clear();
        vexanetsdk::dbus::DBusClient client(row.name.c_str(), row.path.c_str(), row.interface.c_str(),
                                            DBUS_BUS_SESSION);
        EXPECT_EQ(client.NewMessage(row.method), row.newMessage);
        if (row.appendString) {
            EXPECT_EQ(row.useStdString ? client.Append(row.appendedStd) : client.Append(row.appended), row.append);
            // Whatever was refused, the call still goes out with what was taken.
            EXPECT_EQ(client.SendMessage(true, 10000), 0);
            std::string echoed;
            EXPECT_EQ(client.GetReply(echoed), 0);
            if (row.append == 0)
                EXPECT_EQ(echoed, row.useStdString ? "('before',)" : "('" + std::string(row.appended) + "',)");
        }
        EXPECT_EQ(SyslogCapture::ErrorMessages("dbus_client.cpp"), row.lines);
    }
    ExpectAGoodCallWorks();
}

struct ServerRow {
    const char* label;
    std::string name, path;
    const char* member;  // null: the null pointer
    int newSignal;
    Messages signalLines;
    bool initialize;
    std::string initializeLinePrefix;  // empty: no line
};

TEST_F(BadInput, DBusServer)
{
    const std::string longMember(256, 'm');
    const std::vector<ServerRow> rows = {
        {"empty name", "", "/bad/a", "Hola", -1, {"Failed to create message (Hola)"}, false, "Failed to acquire : "},
        {"name not an interface",
         "org.example.Bad-Dash",
         "/bad/b",
         "Hola",
         -1,
         {"Failed to create message (Hola)"},
         true,
         ""},
        {"invalid name",
         "org..bad",
         "/bad/c",
         "Hola",
         -1,
         {"Failed to create message (Hola)"},
         false,
         "Failed to acquire org..bad: "},
        {"name over 255 bytes",
         kLongName,
         "/bad/d",
         "Hola",
         -1,
         {"Failed to create message (Hola)"},
         false,
         "Failed to acquire " + kLongName + ": "},
        {"name not UTF-8",
         kNotUtf8,
         "/bad/e",
         "Hola",
         -1,
         {"Failed to create message (Hola)"},
         false,
         "Failed to acquire " + kNotUtf8Logged + ": the name is not valid UTF-8"},
        {"empty path",
         "org.example.BadF",
         "",
         "Hola",
         -1,
         {"Failed to create message (Hola)"},
         false,
         "Invalid object path "},
        {"path not UTF-8",
         "org.example.BadG",
         "/" + kNotUtf8,
         "Hola",
         -1,
         {"Failed to create message (Hola)"},
         false,
         "Invalid object path /" + kNotUtf8Logged},
        {"null member", "org.example.BadH", "/bad/h", nullptr, -1, {"Method name is null"}, true, ""},
        {"empty member", "org.example.BadI", "/bad/i", "", -1, {"Failed to create message ()"}, true, ""},
        {"member over 255 bytes",
         "org.example.BadJ",
         "/bad/j",
         longMember.c_str(),
         -1,
         {"Failed to create message (" + longMember + ")"},
         true,
         ""},
        {"member not UTF-8",
         "org.example.BadK",
         "/bad/k",
         "Hola\xff",
         -1,
         {"Failed to create message (Hola\\xff)"},
         true,
         ""},
    };
    for (const ServerRow& row : rows) {
        SCOPED_TRACE(row.label);
        SyslogCapture::Clear();
        vexanetsdk::dbus::DBusServer server(row.name.c_str(), row.path.c_str(), DBUS_BUS_SESSION);
        EXPECT_EQ(server.NewSignal(row.member), row.newSignal);
        EXPECT_EQ(SyslogCapture::ErrorMessages("dbus_server.cpp"), row.signalLines);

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
    ExpectAGoodCallWorks();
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
    ExpectAGoodCallWorks();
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
    ExpectAGoodCallWorks();
}

}  // namespace
