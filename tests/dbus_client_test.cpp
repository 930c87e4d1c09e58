// SPDX-License-Identifier: MIT
// DBusClient against a real peer on GIO: calls, arguments, replies, errors,
// bus queries and the "Hola" subscription.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "good_call.h"
#include "peer.h"
#include "private_bus.h"
#include "process_memory.h"
#include "scenario.h"
#include "syslog_capture.h"
#include "under_valgrind.h"
#include "vexanetsdk/dbus_client.h"
#include "wait.h"

using testsupport::LogLine;
using testsupport::Peer;
using testsupport::SyslogCapture;
using vexanetsdk::dbus::DBusClient;

namespace {

const char kPeerName[] = "org.example.Peer";

std::vector<std::string> ErrorMessages() { return SyslogCapture::ErrorMessages("dbus_client.cpp"); }

using Messages = std::vector<std::string>;

class ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peer = new Peer(kPeerName); }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override { SyslogCapture::Clear(); }

    std::unique_ptr<DBusClient> PeerClient(DBusBusType bus = DBUS_BUS_SESSION)
    {
        return std::unique_ptr<DBusClient>(
            new DBusClient(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, bus));
    }
    // One call with a reply; returns SendMessage's result.
    int Call(DBusClient& client, const char* method, int timeout = -1)
    {
        EXPECT_EQ(client.NewMessage(method), 0);
        return client.SendMessage(true, timeout);
    }

    static Peer* s_peer;
};
Peer* ClientTest::s_peer = nullptr;

TEST_F(ClientTest, ArgumentsArriveAsDBusBooleansAndStrings)
{
    auto client = PeerClient();
    ASSERT_EQ(client->NewMessage("Echo"), 0);
    EXPECT_EQ(client->Append(true), 0);
    EXPECT_EQ(client->Append(false), 0);
    EXPECT_EQ(client->Append("plain"), 0);
    EXPECT_EQ(client->Append(std::string("cut\0here", 8)), 0);
    EXPECT_EQ(client->Append(std::string("")), 0);
    EXPECT_EQ(client->Append("\xc3\xa9t\xc3\xa9"), 0);
    ASSERT_EQ(client->SendMessage(true, -1), 0);
    std::string reply = "unchanged";
    ASSERT_EQ(client->GetReply(reply), 0);
    EXPECT_EQ(reply, "(true, false, 'plain', 'cut', '', '\xc3\xa9t\xc3\xa9')");
    EXPECT_TRUE(s_peer->WaitForRecord("Echo bbssss noreply=0 " + reply, std::chrono::seconds(5)));
    EXPECT_TRUE(ErrorMessages().empty());
}

TEST_F(ClientTest, SystemBusTypeUsesTheSystemBus)
{
    Peer systemPeer("org.example.SystemPeer", "system");
    DBusClient client("org.example.SystemPeer", testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SYSTEM);
    ASSERT_EQ(Call(client, "String"), 0);
    std::string reply;
    ASSERT_EQ(client.GetReply(reply), 0);
    EXPECT_EQ(reply, "hello from the peer");
    EXPECT_TRUE(client.IsServerReady());
    // The session bus is another daemon, where nobody owns the name.
    DBusClient sessionClient("org.example.SystemPeer", testsupport::kPeerPath, testsupport::kPeerInterface,
                             DBUS_BUS_SESSION);
    EXPECT_FALSE(sessionClient.IsServerReady());
    EXPECT_NE(Call(sessionClient, "String"), 0);
}

struct StringReplyCase {
    const char* method;
    int result;
    const char* value;  // the output afterwards
    Messages lines;
};

TEST_F(ClientTest, StringReplies)
{
    const StringReplyCase cases[] = {
        {"String", 0, "hello from the peer", {}},
        {"StringAndMore", 0, "first", {}},
        {"Nothing", -1, "unchanged", {"Replied value is not a string"}},
        {"List", -1, "unchanged", {"Replied value is not a string"}},
        {"IntNotString", -1, "unchanged", {"Replied value is not a string"}},
    };
    for (const StringReplyCase& c : cases) {
        SCOPED_TRACE(c.method);
        SyslogCapture::Clear();
        auto client = PeerClient();
        ASSERT_EQ(Call(*client, c.method), 0);
        std::string value = "unchanged";
        EXPECT_EQ(client->GetReply(value), c.result);
        EXPECT_EQ(value, c.value);
        // The answer is read once, whatever the outcome.
        EXPECT_EQ(client->GetReply(value), -1);
        Messages expected = c.lines;
        expected.push_back("Reply message is null");
        EXPECT_EQ(ErrorMessages(), expected);
    }
}

struct ListReplyCase {
    const char* method;
    int result;
    std::vector<std::string> list;  // the output afterwards; it starts as {"old"}
    Messages lines;
};

TEST_F(ClientTest, StringListReplies)
{
    const ListReplyCase cases[] = {
        {"List", 0, {"alpha", "beta", "gamma"}, {}},
        {"EmptyList", 0, {}, {}},
        {"StringNotList", -1, {"old"}, {"Replied value is not an array "}},
        {"Nothing", -1, {"old"}, {"Replied value is not an array "}},
        {"IntList", -1, {"old"}, {"Replied array does not hold strings"}},
    };
    for (const ListReplyCase& c : cases) {
        SCOPED_TRACE(c.method);
        SyslogCapture::Clear();
        auto client = PeerClient();
        ASSERT_EQ(Call(*client, c.method), 0);
        std::vector<std::string> list = {"old"};
        EXPECT_EQ(client->GetReply(list), c.result);
        EXPECT_EQ(list, c.list);
        EXPECT_EQ(client->GetReply(list), -1);
        Messages expected = c.lines;
        expected.push_back("Reply message is null");
        EXPECT_EQ(ErrorMessages(), expected);
    }
}

struct ErrorCase {
    const char* method;
    int timeout;
    int result;
    const char* message;  // the error's message text; null: libdbus's own text
};

TEST_F(ClientTest, FailedCallsGiveMinusTheNumberInTheErrorName)
{
    const ErrorCase cases[] = {
        {"Error12", -1, -12, "failed with twelve"},
        {"Error007", -1, -7, "licensed to fail"},
        {"ErrorPlain", -1, -1, "failed without a number"},
        {"ErrorZero", -1, -1, "failed with zero"},
        {"ErrorHuge", -1, -INT_MAX, "failed with a number past int"},
        {"ErrorTwoRuns", -1, -2, "failed with two runs of digits"},
        {"Hang", 300, -1, nullptr},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.method);
        SyslogCapture::Clear();
        auto client = PeerClient();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Call(*client, c.method, c.timeout), c.result);
        if (c.timeout > 0)
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        std::string value = "unchanged";
        EXPECT_EQ(client->GetReply(value), -1);
        EXPECT_EQ(value, "unchanged");
        const Messages messages = ErrorMessages();
        ASSERT_EQ(messages.size(), 2u);
        const std::string tail = " (" + std::to_string(c.result) + ")";
        if (c.message)
            EXPECT_EQ(messages[0], "Failed to send message: " + std::string(c.message) + tail);
        EXPECT_EQ(messages[0].rfind("Failed to send message: ", 0), 0u) << messages[0];
        EXPECT_EQ(messages[0].substr(messages[0].size() - tail.size()), tail) << messages[0];
        EXPECT_EQ(messages[1], "Reply message is null");
    }
}

struct DefaultTimeOutCase {
    const char* method;
    std::vector<std::string> args;
    int timeout;
    int result;
    const char* value;  // the answer; null: an error, read no further
};

const DefaultTimeOutCase kDefaultTimeOutCases[] = {
    {"String", {}, -2, 0, "hello from the peer"},
    {"String", {}, INT_MIN, 0, "hello from the peer"},
    {"Late", {"300", "1"}, -2, 0, "y"},
    {"Late", {"300", "1"}, INT_MIN, 0, "y"},
    {"Error12", {}, -2, -12, nullptr},
    {"Error12", {}, INT_MIN, -12, nullptr},
};

void ExpectTimeOutsBelowMinusOneMeanTheDefault()
{
    for (const DefaultTimeOutCase& c : kDefaultTimeOutCases) {
        SCOPED_TRACE(std::string(c.method) + " with time-out " + std::to_string(c.timeout));
        SyslogCapture::Clear();
        DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
        ASSERT_EQ(client.NewMessage(c.method), 0);
        for (const std::string& arg : c.args)
            ASSERT_EQ(client.Append(arg), 0);
        EXPECT_EQ(client.SendMessage(true, c.timeout), c.result);
        if (!c.value)
            continue;
        std::string value;
        EXPECT_EQ(client.GetReply(value), 0);
        EXPECT_EQ(value, c.value);
        EXPECT_TRUE(ErrorMessages().empty());
    }
}

// libdbus takes a time-out below -1 for a programming error and ends the process.
TEST_F(ClientTest, TimeOutsBelowMinusOneMeanTheDefault) { ExpectTimeOutsBelowMinusOneMeanTheDefault(); }

// The same on a thread that owns the default context (a loop's own thread, in a
// handler), where the call waits inside libdbus with the time-out given: in a child,
// which libdbus would end.
TEST(ClientChild, DISABLED_TimeOutsBelowMinusOneOnTheContextsOwner)
{
    VEXA_CHILD_SCENARIO();
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    ExpectTimeOutsBelowMinusOneMeanTheDefault();
    g_main_context_release(context);
}

TEST_F(ClientTest, TimeOutsBelowMinusOneMeanTheDefaultOnTheContextsOwner)
{
    EXPECT_TRUE(testsupport::ScenarioPasses("ClientChild.DISABLED_TimeOutsBelowMinusOneOnTheContextsOwner", {},
                                            std::chrono::seconds(30)));
}

TEST_F(ClientTest, CallToAnUnownedNameGivesTheBusDaemonsMessage)
{
    DBusClient client("org.example.Nobody", "/org/example/Nobody", "org.example.Nobody", DBUS_BUS_SESSION);
    ASSERT_EQ(client.NewMessage("Anything"), 0);
    EXPECT_EQ(client.SendMessage(true, -1), -1);
    const Messages messages = ErrorMessages();
    ASSERT_EQ(messages.size(), 1u);
    // Each bus daemon words its ServiceUnknown error its own way.
    EXPECT_EQ(messages[0],
              testsupport::BusDaemonIsBroker()
                  ? "Failed to send message: The name is not activatable (-1)"
                  : "Failed to send message: The name org.example.Nobody was not provided by any .service files (-1)");
}

TEST_F(ClientTest, CallWithoutReplyIsWrittenAndLeavesNoAnswer)
{
    auto client = PeerClient();
    ASSERT_EQ(client->NewMessage("Echo"), 0);
    ASSERT_EQ(client->Append(true), 0);
    ASSERT_EQ(client->Append("fire and forget"), 0);
    EXPECT_EQ(client->SendMessage(false, -1), 0);
    EXPECT_TRUE(s_peer->WaitForRecord("Echo bs noreply=1 (true, 'fire and forget')", std::chrono::seconds(5)));
    std::string value;
    EXPECT_EQ(client->GetReply(value), -1);
    EXPECT_EQ(ErrorMessages(), Messages{"Reply message is null"});
}

TEST_F(ClientTest, OperationsOutOfOrderFailWithTheirLines)
{
    auto client = PeerClient();
    std::string value;
    std::vector<std::string> list;
    EXPECT_EQ(client->Append(true), -1);
    EXPECT_EQ(client->Append("text"), -1);
    EXPECT_EQ(client->Append(std::string("text")), -1);
    EXPECT_EQ(client->SendMessage(false, -1), -1);
    EXPECT_EQ(client->SendMessage(true, -1), -1);
    EXPECT_EQ(client->GetReply(value), -1);
    EXPECT_EQ(client->GetReply(list), -1);
    EXPECT_EQ(client->NewMessage(nullptr), -1);
    EXPECT_EQ(ErrorMessages(),
              (Messages{"Message is null", "Message is null", "Message is null", "Failed to send message",
                        "Reply message is null", "Reply message is null", "Method name is null"}));
}

TEST_F(ClientTest, NewMessageReplacesTheHeldCallAndANullNameKeepsIt)
{
    auto client = PeerClient();
    ASSERT_EQ(client->NewMessage("Echo"), 0);
    ASSERT_EQ(client->Append("first"), 0);
    ASSERT_EQ(client->NewMessage("Echo"), 0);
    ASSERT_EQ(client->Append("second"), 0);
    EXPECT_EQ(client->NewMessage(nullptr), -1);
    ASSERT_EQ(client->SendMessage(true, -1), 0);
    std::string value;
    ASSERT_EQ(client->GetReply(value), 0);
    EXPECT_EQ(value, "('second',)");
    EXPECT_EQ(ErrorMessages(), Messages{"Method name is null"});
}

TEST_F(ClientTest, RefusedAppendsKeepTheEarlierArguments)
{
    auto client = PeerClient();
    ASSERT_EQ(client->NewMessage("Echo"), 0);
    ASSERT_EQ(client->Append("kept"), 0);
    EXPECT_EQ(client->Append("bad \xff byte"), -1);
    EXPECT_EQ(client->Append(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(client->Append(std::string("\xc3")), -1);
    ASSERT_EQ(client->SendMessage(true, -1), 0);
    // A call that has been sent takes no more arguments.
    EXPECT_EQ(client->Append(true), -1);
    EXPECT_EQ(client->Append("late"), -1);
    std::string value;
    ASSERT_EQ(client->GetReply(value), 0);
    EXPECT_EQ(value, "('kept',)");
    EXPECT_EQ(ErrorMessages(),
              (Messages{"Failed to append args (string:bad \\xff byte)", "Failed to append args (string:(null))",
                        "Failed to append args (string:\\xc3)", "Failed to append args (boolean:1)",
                        "Failed to append args (string:late)"}));
}

TEST_F(ClientTest, SendingTheSameCallAgainWorks)
{
    auto client = PeerClient();
    ASSERT_EQ(client->NewMessage("String"), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(client->SendMessage(true, -1), 0) << "send " << i;
        std::string value;
        ASSERT_EQ(client->GetReply(value), 0);
        EXPECT_EQ(value, "hello from the peer");
    }
    EXPECT_EQ(client->SendMessage(false, -1), 0);
    EXPECT_TRUE(ErrorMessages().empty());
}

// Sees the held call, to watch it being released.
class ExposedClient : public DBusClient {
public:
    using DBusClient::DBusClient;
    DBusMessage* HeldCall() const { return m_message; }
};

// Sets a flag when libdbus frees the message: the last reference is gone.
class FreedWatch {
public:
    explicit FreedWatch(DBusMessage* message)
    {
        dbus_message_allocate_data_slot(&s_slot);
        m_set = dbus_message_set_data(message, s_slot, &m_freed, [](void* flag) { *static_cast<bool*>(flag) = true; });
    }
    ~FreedWatch() { dbus_message_free_data_slot(&s_slot); }
    bool Freed() const { return m_set && m_freed; }

private:
    static dbus_int32_t s_slot;
    bool m_set = false;
    bool m_freed = false;
};
dbus_int32_t FreedWatch::s_slot = -1;

TEST_F(ClientTest, NewMessageReleasesTheCallItHeld)
{
    const bool sendFirst[] = {false, true};
    for (bool send : sendFirst) {
        SCOPED_TRACE(send ? "sent call" : "unsent call");
        ExposedClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
        ASSERT_EQ(client.NewMessage("Echo"), 0);
        if (send)
            ASSERT_EQ(client.SendMessage(false, -1), 0);
        FreedWatch watch(client.HeldCall());
        EXPECT_FALSE(watch.Freed());
        ASSERT_EQ(client.NewMessage("Echo"), 0);
        EXPECT_TRUE(watch.Freed()) << "the replaced call is still referenced";
    }
}

// The calls the peer recorded whose body holds text, waiting (bounded) until there are count of them.
std::vector<std::string> RecordedWith(const Peer& peer, const std::string& text, size_t count)
{
    std::vector<std::string> lines;
    testsupport::WaitUntil(
        [&] {
            lines.clear();
            for (const std::string& line : peer.Record())
                if (line.find(text) != std::string::npos)
                    lines.push_back(line);
            return lines.size() >= count;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(5));
    return lines;
}

TEST_F(ClientTest, EachSendOfAHeldCallIsANewCallInTheModeAsked)
{
    const std::vector<std::vector<bool>> sequences = {
        {true, false, true}, {false, false, true}, {false, true, false, true}, {true, true, false}};
    int round = 0;
    for (const std::vector<bool>& replies : sequences) {
        const std::string label = "resend-" + std::to_string(++round);
        SCOPED_TRACE(label);
        SyslogCapture::Clear();
        auto client = PeerClient();
        ASSERT_EQ(client->NewMessage("Echo"), 0);
        ASSERT_EQ(client->Append(label), 0);
        std::vector<std::string> expected;
        for (bool reply : replies) {
            EXPECT_EQ(client->SendMessage(reply, 5000), 0);
            if (reply) {
                std::string value;
                EXPECT_EQ(client->GetReply(value), 0);
                EXPECT_EQ(value, "('" + label + "',)");
            }
            expected.push_back("Echo s noreply=" + std::string(reply ? "0" : "1") + " ('" + label + "',)");
        }
        EXPECT_EQ(RecordedWith(*s_peer, label, expected.size()), expected);
        EXPECT_TRUE(ErrorMessages().empty());
    }
}

TEST_F(ClientTest, ArgumentsBeyondTheProtocolsMessageLimitAreRefused)
{
    constexpr size_t kLimit = DBUS_MAXIMUM_MESSAGE_LENGTH;
    auto client = PeerClient();
    ASSERT_EQ(client->NewMessage("Echo"), 0);
    ASSERT_EQ(client->Append("small"), 0);
    EXPECT_EQ(client->Append(std::string(kLimit + 1, 'a')), -1);
    const std::string half(kLimit / 2 + 1024, 'b');
    EXPECT_EQ(client->Append(half), 0);
    EXPECT_EQ(client->Append(half), -1) << "two halves are over the limit together";
    const Messages messages = ErrorMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Failed to append args (string:aaaa", 0), 0u);
    EXPECT_EQ(messages[1].rfind("Failed to append args (string:bbbb", 0), 0u);

    // Nothing reached the connection: it still serves this client and others.
    ASSERT_EQ(client->NewMessage("Echo"), 0);
    ASSERT_EQ(client->Append("after"), 0);
    ASSERT_EQ(client->SendMessage(true, 5000), 0);
    std::string value;
    ASSERT_EQ(client->GetReply(value), 0);
    EXPECT_EQ(value, "('after',)");
    EXPECT_TRUE(testsupport::GoodCallWorks(*PeerClient()));
}

struct LoggedTextCase {
    const char* label;
    std::string argument;
    std::string line;  // the refusal line's text; empty: check only its form
};

TEST_F(ClientTest, CallersTextInALineIsEscapedAndCut)
{
    const std::string huge = std::string(100 * 1000 * 1000, 'z') + "\xff";
    const LoggedTextCase cases[] = {
        {"a byte that is not UTF-8", "bad \xff\x01 byte", "Failed to append args (string:bad \\xff\\x01 byte)"},
        {"a newline that forges a line", "x\ndbus_client.cpp:33 Hola!\xc3",
         "Failed to append args (string:x\\ndbus_client.cpp:33 Hola!\\xc3)"},
        {"a C1 control character",
         "csi \xc2\x9b"
         "2J \xc3",
         "Failed to append args (string:csi \\xc2\\x9b2J \\xc3)"},
        {"line and paragraph separators", "one\xe2\x80\xa8two\xe2\x80\xa9three \xc3",
         "Failed to append args (string:one\\xe2\\x80\\xa8two\\xe2\\x80\\xa9three \\xc3)"},
        {"bidirectional controls, and their neighbours as they are",
         "\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9|\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa \xc3",
         "Failed to append args (string:\\xe2\\x80\\xaa\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xe2\\x81\\xa9|"
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa \\xc3)"},
        {"DEL and the ends of the C1 range, beside a printable neighbour",
         "del \x7f pad \xc2\x80 osc \xc2\x9f nbsp \xc2\xa0 \xc3",
         "Failed to append args (string:del \\x7f pad \\xc2\\x80 osc \\xc2\\x9f nbsp \xc2\xa0 \\xc3)"},
        {"1024 bytes, shown whole", std::string(1023, 'k') + "\xff",
         "Failed to append args (string:" + std::string(1023, 'k') + "\\xff)"},
        {"1025 bytes, cut after 1024", std::string(1024, 'k') + "\xff",
         "Failed to append args (string:" + std::string(1024, 'k') + "...(cut, 1025 bytes))"},
        {"an escape that fits before the bound", std::string(1021, 'k') + "\xe2\x80\xa8\xff",
         "Failed to append args (string:" + std::string(1021, 'k') + "\\xe2\\x80\\xa8...(cut, 1025 bytes))"},
        {"an escape that would cross the bound is left out whole", std::string(1022, 'k') + "\xe2\x80\xa8\xff",
         "Failed to append args (string:" + std::string(1022, 'k') + "...(cut, 1026 bytes))"},
        {"U+3028 and U+1028, which end like U+2028, as they are", "\xe3\x80\xa8 \xe1\x80\xa8 \xc3",
         "Failed to append args (string:\xe3\x80\xa8 \xe1\x80\xa8 \\xc3)"},
        {"100 MB", huge, ""},
    };
    for (const LoggedTextCase& c : cases) {
        SCOPED_TRACE(c.label);
        SyslogCapture::Clear();
        auto client = PeerClient();
        ASSERT_EQ(client->NewMessage("Echo"), 0);
        EXPECT_EQ(client->Append(c.argument), -1);
        const std::vector<LogLine> lines = SyslogCapture::Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text.find('\n'), std::string::npos);
        if (!c.line.empty()) {
            EXPECT_EQ(lines[0].message, c.line);
        } else {
            EXPECT_LT(lines[0].text.size(), 8192u);
            EXPECT_EQ(lines[0].message.rfind("Failed to append args (string:zzzz", 0), 0u) << lines[0].message;
            EXPECT_NE(lines[0].message.find("(cut, 100000001 bytes)"), std::string::npos) << lines[0].message;
        }
    }
}

TEST_F(ClientTest, PeersTextInALineIsEscaped)
{
    auto client = PeerClient();
    EXPECT_EQ(Call(*client, "ErrorNewline"), -1);
    const std::vector<LogLine> lines = SyslogCapture::Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Failed to send message: first line\\ndbus_client.cpp:33 Hola! (-1)");
}

TEST_F(ClientTest, ServerReadyFollowsTheNamesOnTheBus)
{
    const std::string unique = s_peer->UniqueName();
    const struct {
        std::string name;
        bool ready;
    } cases[] = {
        {kPeerName, true},
        {unique, true},
        {"org.example.peer", false},
        {"org.example.Pee", false},
        {"org.example.Peers", false},
        {"", false},
        {"org.freedesktop.DBus", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DBusClient client(c.name.c_str(), "/", "a.b", DBUS_BUS_SESSION);
        EXPECT_EQ(client.IsServerReady(), c.ready);
    }
    EXPECT_TRUE(ErrorMessages().empty());
}

TEST_F(ClientTest, ServerReadyTurnsFalseOnceTheOwnerLeaves)
{
    auto transient = std::unique_ptr<Peer>(new Peer("org.example.Transient"));
    DBusClient client("org.example.Transient", testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    EXPECT_TRUE(client.IsServerReady());
    transient.reset();
    // The bus drops the name once it sees the connection close.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !client.IsServerReady(); }, std::chrono::seconds(2),
                                       std::chrono::milliseconds(10)));
}

TEST_F(ClientTest, CallBeingBuiltSurvivesServerReady)
{
    auto client = PeerClient();
    ASSERT_EQ(client->NewMessage("Echo"), 0);
    ASSERT_EQ(client->Append("before"), 0);
    EXPECT_TRUE(client->IsServerReady());
    ASSERT_EQ(client->Append(true), 0);
    ASSERT_EQ(client->SendMessage(true, -1), 0);
    std::string value;
    ASSERT_EQ(client->GetReply(value), 0);
    EXPECT_EQ(value, "('before', true)");
}

// ---- Scenarios that need a process of their own ------------------------------------------

const std::map<std::string, std::string> kNoBus = {{"DBUS_SESSION_BUS_ADDRESS", testsupport::kUnreachableBusAddress},
                                                   {"DBUS_SYSTEM_BUS_ADDRESS", testsupport::kUnreachableBusAddress}};

TEST(ClientChild, DISABLED_WithoutABus)
{
    VEXA_CHILD_SCENARIO();
    for (DBusBusType bus : {DBUS_BUS_SESSION, DBUS_BUS_SYSTEM, DBUS_BUS_STARTER}) {
        SCOPED_TRACE(bus);
        SyslogCapture::Clear();
        DBusClient client(kPeerName, "/a", "a.b", bus);
        EXPECT_EQ(ErrorMessages(), Messages{"Failed to get bus connection"});
        SyslogCapture::Clear();
        EXPECT_EQ(client.NewMessage("M"), -1);
        EXPECT_TRUE(ErrorMessages().empty());
        EXPECT_EQ(client.NewMessage(nullptr), -1);
        EXPECT_EQ(client.SendMessage(true, -1), -1);
        EXPECT_EQ(client.SendMessage(false, -1), -1);
        EXPECT_EQ(ErrorMessages(), (Messages{"Method name is null", "Failed to send message"}));

        SyslogCapture::Clear();
        EXPECT_FALSE(client.IsServerReady());
        EXPECT_EQ(ErrorMessages(), Messages{"Failed to get bus connection"});
    }
}

TEST(ClientScenario, WithoutABus)
{
    EXPECT_TRUE(testsupport::ScenarioPasses("ClientChild.DISABLED_WithoutABus", kNoBus));
}

TEST(ClientChild, DISABLED_ServerReadyStartsNothing)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client("org.example.Activatable", "/", "a.b", DBUS_BUS_SESSION);
    EXPECT_FALSE(client.IsServerReady());
}

TEST(ClientScenario, ServerReadyStartsNothing)
{
    if (testsupport::BusDaemonIsBroker())
        GTEST_SKIP() << "dbus-broker starts a service only through systemd, which the tests' bus has not";
    const std::string dir = testsupport::MakeTempDir();
    const std::string marker = dir + "/activated";
    testsupport::PrivateBus bus("activation.conf", {{"VEXA_ACTIVATION_MARKER", marker}});
    EXPECT_TRUE(testsupport::ScenarioPasses("ClientChild.DISABLED_ServerReadyStartsNothing",
                                            {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}));
    // Proves an absence: the bus starts a service while it handles the message that
    // asks for it, which the ended scenario has sent; then only the service's command
    // runs, which touches the marker: about 10 ms from a dbus-send's start here.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    struct stat info;
    EXPECT_NE(stat(marker.c_str(), &info), 0) << "the query started the service";

    // The service file works: a call to the name does start it.
    testsupport::RunCommand({"/usr/bin/dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                             "--dest=org.example.Activatable", "/", "org.freedesktop.DBus.Peer.Ping"},
                            {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    EXPECT_TRUE(testsupport::WaitUntil([&] { return stat(marker.c_str(), &info) == 0; }, std::chrono::seconds(5),
                                       std::chrono::milliseconds(10)));
    unlink(marker.c_str());
    rmdir(dir.c_str());
}

TEST(ClientChild, DISABLED_ListenForHola)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    client.AddSignalHandler();
    ADD_FAILURE() << "AddSignalHandler returned";
}

TEST(ClientChild, DISABLED_ListenWithoutABus)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    client.AddSignalHandler();
    ADD_FAILURE() << "AddSignalHandler returned";
}

TEST(ClientChild, DISABLED_ListenOnceTheBusIsUp)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    // The parent writes this file once the bus and the peer are up.
    const char* ready = std::getenv("VEXA_LATE_BUS_READY");
    ASSERT_NE(ready, nullptr);
    std::printf("CONSTRUCTED\n");
    std::fflush(stdout);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return access(ready, F_OK) == 0; }, std::chrono::seconds(60)));
    client.AddSignalHandler();
    ADD_FAILURE() << "AddSignalHandler returned";
}

TEST(ClientChild, DISABLED_ListenForHolaOnTheSystemBus)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client("org.example.SystemPeer", testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SYSTEM);
    client.AddSignalHandler();
    ADD_FAILURE() << "AddSignalHandler returned";
}

// Traffic that nobody reads (signals sent to the client alone, or answers that come after
// their call's time-out) in a process that runs no main loop; calls in between must go on.
TEST(ClientChild, DISABLED_CallsGoOnWhileUnreadTrafficArrives)
{
    VEXA_CHILD_SCENARIO();
    const std::string traffic = std::getenv("VEXA_TRAFFIC") ? std::getenv("VEXA_TRAFFIC") : "";
    ASSERT_TRUE(traffic == "signals" || traffic == "late answers");
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (traffic == "signals") {
            ASSERT_EQ(client.NewMessage("Flood"), 0);
            ASSERT_EQ(client.Append("10"), 0);
            ASSERT_EQ(client.Append("1000000"), 0);
            ASSERT_EQ(client.SendMessage(false, -1), 0);
        } else {
            for (int i = 0; i < 10; ++i) {
                ASSERT_EQ(client.NewMessage("Late"), 0);
                ASSERT_EQ(client.Append("60"), 0);
                ASSERT_EQ(client.Append("1000000"), 0);
                ASSERT_EQ(client.SendMessage(true, 10), -1);
            }
        }
        EXPECT_TRUE(testsupport::GoodCallWorks(client));
    }
}

TEST_F(ClientTest, CallsGoOnWhileUnreadTrafficArrives)
{
    for (const char* traffic : {"signals", "late answers"}) {
        SCOPED_TRACE(traffic);
        EXPECT_TRUE(testsupport::ScenarioPasses("ClientChild.DISABLED_CallsGoOnWhileUnreadTrafficArrives",
                                                {{"VEXA_TRAFFIC", traffic}}, std::chrono::seconds(120)));
    }
}

// Counts the peer's Blob signals as a filter on the shared connection sees them dispatched.
class BlobCounter {
public:
    BlobCounter() : m_connection(dbus_bus_get(DBUS_BUS_SESSION, nullptr))
    {
        if (m_connection)
            dbus_connection_add_filter(m_connection, Count, this, nullptr);
    }
    ~BlobCounter()
    {
        if (!m_connection)
            return;
        dbus_connection_remove_filter(m_connection, Count, this);
        dbus_connection_unref(m_connection);
    }
    BlobCounter(const BlobCounter&) = delete;
    BlobCounter& operator=(const BlobCounter&) = delete;

    int Dispatched() const { return m_dispatched; }
    bool QueueEmpty() { return dbus_connection_get_dispatch_status(m_connection) == DBUS_DISPATCH_COMPLETE; }
    // Run on each Blob as it is dispatched.
    void (*onBlob)() = nullptr;

private:
    static DBusHandlerResult Count(DBusConnection*, DBusMessage* message, void* data)
    {
        BlobCounter* counter = static_cast<BlobCounter*>(data);
        if (dbus_message_is_signal(message, testsupport::kPeerInterface, "Blob")) {
            ++counter->m_dispatched;
            if (counter->onBlob)
                counter->onBlob();
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    DBusConnection* m_connection;
    std::atomic<int> m_dispatched{0};
};

// Has the peer send count signals of size bytes to this process, without a reply.
void FloodWithoutReply(DBusClient& client, int count, int size)
{
    ASSERT_EQ(client.NewMessage("Flood"), 0);
    ASSERT_EQ(client.Append(std::to_string(count)), 0);
    ASSERT_EQ(client.Append(std::to_string(size)), 0);
    ASSERT_EQ(client.SendMessage(false, -1), 0);
}

// Handlers that SendMessage runs in a process without a loop hold the library's lock:
// they may still use the library, which takes that lock again on the same thread.
TEST(ClientChild, DISABLED_HandlerRunInsideSendMessageUsesTheLibrary)
{
    VEXA_CHILD_SCENARIO();
    static std::atomic<int> ready{0};
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    BlobCounter blobs;
    blobs.onBlob = [] {
        DBusClient inner(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
        ready += inner.IsServerReady() ? 1 : 0;
    };
    // The three signals come before the answer: SendMessage dispatches them.
    ASSERT_EQ(client.NewMessage("Flood"), 0);
    ASSERT_EQ(client.Append("3"), 0);
    ASSERT_EQ(client.Append("10"), 0);
    ASSERT_EQ(client.SendMessage(true, 10000), 0);
    EXPECT_EQ(blobs.Dispatched(), 3);
    EXPECT_EQ(ready, 3);
}

TEST_F(ClientTest, HandlerRunInsideSendMessageUsesTheLibrary)
{
    EXPECT_TRUE(testsupport::ScenarioPasses("ClientChild.DISABLED_HandlerRunInsideSendMessageUsesTheLibrary", {},
                                            std::chrono::seconds(30)));
}

// More unread signals in one go than libdbus keeps before it stops reading (63 MiB): the
// call that runs into the full queue may end with its time-out, and dispatches the queue
// whole, so the next call is answered.
TEST(ClientChild, DISABLED_FloodBeyondTheReceiveLimit)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    BlobCounter blobs;
    const long before = testsupport::StatusKiB("VmRSS:");
    FloodWithoutReply(client, 70, 1000000);
    ASSERT_EQ(client.NewMessage("String"), 0);
    const int first = client.SendMessage(true, 1000);
    EXPECT_TRUE(first == 0 || first == -1) << first;
    ASSERT_TRUE(testsupport::GoodCallWorks(client, 20000)) << blobs.Dispatched() << " of 70 signals dispatched";
    EXPECT_EQ(blobs.Dispatched(), 70);
    EXPECT_TRUE(blobs.QueueEmpty());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // libdbus's limit, a message being read and the allocator's slack; not the flood's 70 MB.
    // (The sanitizers and valgrind add memory of their own for every byte.)
    if (!VEXA_UNDER_VALGRIND())
        EXPECT_LT(testsupport::StatusKiB("VmHWM:") - before, 100 * 1024) << "peak resident memory grew with the flood";
#endif
}

TEST_F(ClientTest, FloodBeyondTheReceiveLimit)
{
    EXPECT_TRUE(
        testsupport::ScenarioPasses("ClientChild.DISABLED_FloodBeyondTheReceiveLimit", {}, std::chrono::seconds(120)));
}

// A daemon that only sends calls without replies, while signals keep coming to it: what
// a send reads while it writes its call out is dispatched, so nothing piles up. (libdbus
// reads only while a call is still being written: these calls are larger than the
// socket takes at once. A call written at once reads nothing.)
TEST(ClientChild, DISABLED_OnlySendsWithoutReplies)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kRounds = 50;
    constexpr int kPerRound = 5;
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    // The bus daemon drops a call without a reply that it does not know.
    DBusClient sink("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.example.Sink", DBUS_BUS_SESSION);
    BlobCounter blobs;
    const std::string payload(512 * 1024, 'p');
    auto sendPayload = [&] {
        ASSERT_EQ(sink.NewMessage("Drop"), 0);
        ASSERT_EQ(sink.Append(payload), 0);
        ASSERT_EQ(sink.SendMessage(false, -1), 0);
    };
    for (int round = 0; round < kRounds; ++round) {
        FloodWithoutReply(client, kPerRound, 100);
        sendPayload();
    }
    // The last signals are still on their way: further sends take them in.
    EXPECT_TRUE(testsupport::RepeatUntil(
        sendPayload, [&] { return blobs.Dispatched() == kRounds * kPerRound; }, 500, std::chrono::milliseconds(10)))
        << blobs.Dispatched() << " of " << kRounds * kPerRound << " signals dispatched";
    EXPECT_TRUE(blobs.QueueEmpty());
}

TEST_F(ClientTest, OnlySendsWithoutReplies)
{
    EXPECT_TRUE(
        testsupport::ScenarioPasses("ClientChild.DISABLED_OnlySendsWithoutReplies", {}, std::chrono::seconds(60)));
}

// A call without a reply is written out whole before SendMessage returns: the process
// may go quiet right after it.
TEST(ClientChild, DISABLED_SendWithoutReplyThenGoQuiet)
{
    VEXA_CHILD_SCENARIO();
    DBusClient client(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION);
    ASSERT_EQ(client.NewMessage("Blob"), 0);
    ASSERT_EQ(client.Append(std::string(4 * 1024 * 1024, 'q')), 0);
    ASSERT_EQ(client.SendMessage(false, -1), 0);
    std::printf("SENT\n");
    std::fflush(stdout);
    // Quiet, and alive, until the parent has looked and stopped it; 30 s only bounds its life.
    std::this_thread::sleep_for(std::chrono::seconds(30));
}

TEST_F(ClientTest, SendWithoutReplyIsWrittenOutBeforeItReturns)
{
    auto child = testsupport::StartScenario("ClientChild.DISABLED_SendWithoutReplyThenGoQuiet");
    ASSERT_TRUE(child->WaitForOutput("SENT", std::chrono::seconds(30))) << child->Output();
    const std::string line = "Blob s noreply=1 ('" + std::string(4 * 1024 * 1024, 'q') + "',)";
    EXPECT_TRUE(s_peer->WaitForRecord(line, std::chrono::seconds(10))) << "the peer did not get the call whole";
    child->Stop();
}

class HolaTest : public ClientTest {
protected:
    size_t Holas(testsupport::ChildProcess& listener)
    {
        return testsupport::CountSyslog(listener.Output(), LOG_ERR, "dbus_client.cpp", "Hola!");
    }
    // Has the peer (the owner of the name) emit the signal.
    void PeerEmits(const std::string& path, const std::string& interface, const std::string& member = "Hola")
    {
        ASSERT_EQ(testsupport::GdbusCall(kPeerName, "Emit", {path, interface, member}), 0);
    }
    bool WaitForHolas(testsupport::ChildProcess& listener, size_t count, std::chrono::milliseconds timeout)
    {
        testsupport::WaitUntil([&] { return Holas(listener) >= count || !listener.Running(); }, timeout,
                               std::chrono::milliseconds(10));
        return Holas(listener) >= count;
    }
    // Has emit() send Hola until the listener's first line shows: its subscription is in
    // place. Up to a minute, for a listener under valgrind on a loaded machine.
    template <typename Emit>
    bool Subscribed(testsupport::ChildProcess& listener, Emit emit)
    {
        return testsupport::RepeatUntil(
                   emit, [&] { return Holas(listener) >= 1 || !listener.Running(); }, 200,
                   std::chrono::milliseconds(300)) &&
               Holas(listener) >= 1;
    }
};

TEST_F(HolaTest, EachHolaFromTheOwnerGivesOneLineAndOthersNone)
{
    auto listener = testsupport::StartScenario("ClientChild.DISABLED_ListenForHola");
    ASSERT_TRUE(Subscribed(*listener, [&] { PeerEmits(testsupport::kPeerPath, testsupport::kPeerInterface); }))
        << listener->Output();
    // Lets Holas of the attempts that were still on their way arrive: a barrier cannot
    // tell their lines from its own. An attempt goes out at most one wait of the repeat
    // (300 ms) before the first line shows and takes milliseconds to arrive; one later
    // than this sleep shows as a line too many below, a failure, never a pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t base = Holas(*listener);

    PeerEmits("/org/example/Other", testsupport::kPeerInterface);
    PeerEmits(testsupport::kPeerPath, "org.example.Other");
    PeerEmits(testsupport::kPeerPath, testsupport::kPeerInterface, "Adios");
    // From a connection that does not own the name.
    ASSERT_EQ(testsupport::RunCommand({"/usr/bin/gdbus", "emit", "--session", "--object-path", testsupport::kPeerPath,
                                       "--signal", std::string(testsupport::kPeerInterface) + ".Hola"})
                  .code,
              0);
    PeerEmits(testsupport::kPeerPath, testsupport::kPeerInterface);
    PeerEmits(testsupport::kPeerPath, testsupport::kPeerInterface);
    // One more from the owner as a barrier: signals from one sender arrive in order, so
    // once its line shows, any line of the signals before it would have shown too.
    PeerEmits(testsupport::kPeerPath, testsupport::kPeerInterface);
    EXPECT_TRUE(WaitForHolas(*listener, base + 3, std::chrono::seconds(5)));
    EXPECT_EQ(Holas(*listener), base + 3) << listener->Output();
    EXPECT_TRUE(listener->Running()) << "AddSignalHandler returned";
    EXPECT_EQ(testsupport::CountSyslog(listener->Output(), LOG_DEBUG, "dbus_client.cpp", "Hola!"), 0u);
}

// Has the owner of kPeerName on the bus at address emit Hola from its path and interface.
int EmitHolaOn(const std::string& busFlag, const std::string& dest, const std::map<std::string, std::string>& env)
{
    return testsupport::RunCommand(
               {"/usr/bin/gdbus", "call", busFlag, "--dest", dest, "--object-path", testsupport::kPeerPath, "--method",
                std::string(testsupport::kPeerInterface) + ".Emit", testsupport::kPeerPath, testsupport::kPeerInterface,
                "Hola"},
               env)
        .code;
}

TEST_F(HolaTest, ListenerBuiltBeforeItsBusSubscribesOnceTheBusIsUp)
{
    const std::string dir = testsupport::MakeTempDir();
    const std::string socket = dir + "/bus";
    const std::string address = "unix:path=" + socket;
    const std::string ready = dir + "/ready";
    auto listener = testsupport::StartScenario("ClientChild.DISABLED_ListenOnceTheBusIsUp",
                                               {{"DBUS_SESSION_BUS_ADDRESS", address}, {"VEXA_LATE_BUS_READY", ready}});
    ASSERT_TRUE(listener->WaitForOutput("CONSTRUCTED", std::chrono::seconds(60))) << listener->Output();
    EXPECT_EQ(testsupport::CountSyslog(listener->Output(), LOG_ERR, "dbus_client.cpp", "Failed to get bus connection"),
              1u);

    testsupport::PrivateBus bus("permissive.conf", {}, address);
    const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}};
    Peer latePeer(kPeerName, "session", env);
    std::ofstream(ready).put('\n');
    ASSERT_TRUE(Subscribed(*listener, [&] { EXPECT_EQ(EmitHolaOn("--session", kPeerName, env), 0); }))
        << listener->Output();
    // As in EachHolaFromTheOwnerGivesOneLineAndOthersNone: the attempts on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t base = Holas(*listener);
    ASSERT_EQ(EmitHolaOn("--session", kPeerName, env), 0);
    EXPECT_TRUE(WaitForHolas(*listener, base + 1, std::chrono::seconds(5)));
    EXPECT_EQ(Holas(*listener), base + 1) << listener->Output();
    listener->Stop();
    unlink(socket.c_str());
    unlink(ready.c_str());
    rmdir(dir.c_str());
}

// A supervisor restarts the listener while its bus is down: AddSignalHandler finds no
// bus, says so once, and keeps trying from its loop, so that "Hola" is heard within a
// few seconds of the bus coming up, with one more line for the late subscription.
TEST_F(HolaTest, ListenerStartedWithoutItsBusHearsHolaOnceTheBusIsUp)
{
    const std::string dir = testsupport::MakeTempDir();
    const std::string socket = dir + "/bus";
    const std::string address = "unix:path=" + socket;
    auto listener =
        testsupport::StartScenario("ClientChild.DISABLED_ListenWithoutABus", {{"DBUS_SESSION_BUS_ADDRESS", address}});
    ASSERT_TRUE(listener->WaitForOutput("Failed to subscribe", std::chrono::seconds(10))) << listener->Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    testsupport::PrivateBus bus("permissive.conf", {}, address);
    const long long busUpMs = testsupport::NowMs();
    const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}};
    Peer latePeer(kPeerName, "session", env);
    ASSERT_TRUE(Subscribed(*listener, [&] { EXPECT_EQ(EmitHolaOn("--session", kPeerName, env), 0); }))
        << listener->Output();
    EXPECT_LT(testsupport::NowMs() - busUpMs, 5000) << "heard late";
    EXPECT_TRUE(listener->Running()) << listener->Output();
    EXPECT_EQ(testsupport::CountSyslog(listener->Output(), LOG_ERR, "dbus_client.cpp",
                                       "Failed to subscribe to Hola (no bus connection or proxy)"),
              1u)
        << listener->Output();
    EXPECT_EQ(testsupport::CountSyslog(listener->Output(), LOG_ERR, "dbus_client.cpp",
                                       "Subscribed to Hola once the bus was there"),
              1u)
        << listener->Output();
    listener->Stop();
    unlink(socket.c_str());
    rmdir(dir.c_str());
}

TEST_F(HolaTest, SystemBusListenerHearsTheSystemBusOwner)
{
    Peer systemPeer("org.example.SystemPeer", "system");
    auto listener = testsupport::StartScenario("ClientChild.DISABLED_ListenForHolaOnTheSystemBus");
    EXPECT_TRUE(Subscribed(*listener, [&] { EXPECT_EQ(EmitHolaOn("--system", "org.example.SystemPeer", {}), 0); }))
        << listener->Output();
}

TEST(ClientScenario, ListenWithoutABusLogsOnceAndBlocks)
{
    auto listener = testsupport::StartScenario("ClientChild.DISABLED_ListenWithoutABus", kNoBus);
    EXPECT_TRUE(listener->WaitForOutput("Failed to subscribe", std::chrono::seconds(10)));
    // Proves an absence: AddSignalHandler goes from the line to its loop with nothing to
    // wait for, so a second line or a return would come within milliseconds of the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(listener->Running()) << listener->Output();
    EXPECT_EQ(testsupport::CountSyslog(listener->Output(), LOG_ERR, "dbus_client.cpp",
                                       "Failed to subscribe to Hola (no bus connection or proxy)"),
              1u)
        << listener->Output();
}

}  // namespace
