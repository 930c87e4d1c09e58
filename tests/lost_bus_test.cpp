// SPDX-License-Identifier: MIT
// Calls whose bus daemon dies under them: the line a waiting call ends with, and the
// size count of a call that is sent again once the bus is gone. Each scenario runs in
// a child with a bus of its own, which it kills.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "private_bus.h"
#include "scenario.h"
#include "syslog_capture.h"
#include "vexanetsdk/dbus_client.h"
#include "wait.h"

using testsupport::SyslogCapture;
using vexanetsdk::dbus::DBusClient;

namespace {

const char kPeerName[] = "org.example.Peer";
constexpr auto kBound = std::chrono::seconds(10);

// A bus of the scenario's own, which the process's connections go to.
std::unique_ptr<testsupport::PrivateBus> OwnBus()
{
    std::unique_ptr<testsupport::PrivateBus> bus(new testsupport::PrivateBus("permissive.conf"));
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
    return bus;
}

// How soon after the bus's death every waiting call returns: a moment, and under qemu
// (the cross runs set its loader prefix) or a sanitizer, on a busy machine, the slow
// program's moment.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
long long LossBoundMs() { return kSanitized || std::getenv("QEMU_LD_PREFIX") ? 1000 : 100; }

// Nothing else is in flight when the bus dies: every waiting call sees its connection
// close within a moment, and says so, instead of waiting out its time-out or blaming the
// peer; one thread reads for all, the others sleep until it has emptied the queue.
TEST(LostBusChild, DISABLED_ACallOpenWhenAQuietBusDies)
{
    VEXA_CHILD_SCENARIO();
    constexpr int kCallers = 4;
    auto bus = OwnBus();
    testsupport::Peer peer(kPeerName, "session", {{"DBUS_SESSION_BUS_ADDRESS", bus->Address()}});
    std::vector<std::unique_ptr<DBusClient>> clients;
    for (int i = 0; i < kCallers; ++i) {
        clients.emplace_back(
            new DBusClient(kPeerName, testsupport::kPeerPath, testsupport::kPeerInterface, DBUS_BUS_SESSION));
        ASSERT_EQ(clients.back()->NewMessage("Hang"), 0);
    }
    SyslogCapture::Clear();
    std::vector<int> results(kCallers, 0);
    std::vector<long long> returnedAtMs(kCallers, 0);
    std::vector<std::thread> calls;
    for (int i = 0; i < kCallers; ++i)
        calls.emplace_back([&, i] {
            results[i] = clients[i]->SendMessage(true, 20000);
            returnedAtMs[i] = testsupport::NowMs();
        });
    const bool reached = testsupport::WaitUntil(
        [&] {
            size_t hangs = 0;
            for (const std::string& line : peer.Record())
                hangs += line == "Hang - noreply=0 ()";
            return hangs == kCallers;
        },
        kBound);
    const long long killedAtMs = testsupport::NowMs();
    bus->Kill();
    for (auto& call : calls)
        call.join();
    ASSERT_TRUE(reached);
    for (int i = 0; i < kCallers; ++i)
        std::printf("CALLER %d returned %lld ms after the kill\n", i, returnedAtMs[i] - killedAtMs);
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(results[i], -1);
        EXPECT_LT(returnedAtMs[i] - killedAtMs, LossBoundMs()) << "caller " << i << " noticed the loss late";
    }
    EXPECT_EQ(SyslogCapture::ErrorMessages("dbus_client.cpp"),
              std::vector<std::string>(
                  kCallers, "Failed to send message: Connection was disconnected before a reply was received (-1)"));
}

TEST(LostBus, ACallOpenWhenAQuietBusDiesSaysItWasDisconnected)
{
    EXPECT_TRUE(testsupport::PassesInFreshProcesses("LostBusChild.DISABLED_ACallOpenWhenAQuietBusDies", 4));
}

constexpr size_t kLimit = DBUS_MAXIMUM_MESSAGE_LENGTH;
constexpr size_t kFill = 1024 * 1024;
// How far under the limit, less the fill, each probe's string ends, longest first.
const size_t kProbeShortfalls[] = {0, 32, 256, 512, 1024, 2048, 8192};

// A string of any length up to the limit, without a copy: the tail of one buffer.
class Strings {
public:
    Strings() : m_bytes(kLimit, 'x') {}
    const char* OfLength(size_t length) const { return m_bytes.c_str() + (kLimit - length); }

private:
    std::string m_bytes;
};

// Appends the probes, longest first, until one is taken: its index (a refusal leaves
// the call as it was), or the number of probes when none is.
size_t FirstProbeTaken(DBusClient& client, const Strings& strings)
{
    size_t index = 0;
    for (; index < sizeof kProbeShortfalls / sizeof kProbeShortfalls[0]; ++index)
        if (client.Append(strings.OfLength(kLimit - kFill - kProbeShortfalls[index])) == 0)
            break;
    return index;
}

// A client whose held call the test can marshal.
class HeldCallClient : public DBusClient {
public:
    using DBusClient::DBusClient;
    // The bytes of the held call on the wire; 0 when there is none.
    size_t HeldCallBytes()
    {
        if (!m_message)
            return 0;
        DBusMessage* copy = dbus_message_copy(m_message);
        dbus_message_set_serial(copy, 1);
        char* blob = nullptr;
        int length = 0;
        const bool marshalled = dbus_message_marshal(copy, &blob, &length);
        dbus_message_unref(copy);
        dbus_free(blob);
        return marshalled ? static_cast<size_t>(length) : 0;
    }
};

// The held call keeps counting what it holds when a send on the lost connection puts a
// copy of it in its place: the probes stop at the same point as on a call never sent.
TEST(LostBusChild, DISABLED_AReSentCallKeepsItsSizeCount)
{
    VEXA_CHILD_SCENARIO();
    auto bus = OwnBus();
    const Strings strings;
    DBusClient never("org.example.Nobody", "/org/example/Nobody", "org.example.Nobody", DBUS_BUS_SESSION);
    ASSERT_EQ(never.NewMessage("Fill"), 0);
    ASSERT_EQ(never.Append(strings.OfLength(kFill)), 0);
    const size_t expected = FirstProbeTaken(never, strings);
    ASSERT_GT(expected, 0u) << "the probes begin inside the limit";
    ASSERT_LT(expected, sizeof kProbeShortfalls / sizeof kProbeShortfalls[0]) << "no probe was taken";

    HeldCallClient resent("org.example.Nobody", "/org/example/Nobody", "org.example.Nobody", DBUS_BUS_SESSION);
    ASSERT_EQ(resent.NewMessage("Fill"), 0);
    ASSERT_EQ(resent.Append(strings.OfLength(kFill)), 0);
    ASSERT_EQ(resent.SendMessage(false, -1), 0);
    bus->Kill();
    // Once a call on the shared connection has found it closed, the send goes no further
    // than the copy: the held call is a copy that was never sent, which takes arguments.
    DBusClient busDaemon("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", DBUS_BUS_SESSION);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return busDaemon.NewMessage("GetId") == 0 && busDaemon.SendMessage(true, 1000) < 0; }, kBound,
        std::chrono::milliseconds(20)));
    EXPECT_EQ(resent.SendMessage(false, -1), -1);
    EXPECT_EQ(FirstProbeTaken(resent, strings), expected);
    EXPECT_LE(resent.HeldCallBytes(), kLimit) << "the held call is over the protocol's limit";
}

TEST(LostBus, AReSentCallKeepsItsSizeCount)
{
    EXPECT_TRUE(testsupport::ScenarioPasses("LostBusChild.DISABLED_AReSentCallKeepsItsSizeCount"));
}

}  // namespace
