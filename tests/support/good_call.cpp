// SPDX-License-Identifier: MIT
#include "good_call.h"

#include "peer.h"

namespace testsupport {

::testing::AssertionResult GoodCallWorks(vexanetsdk::dbus::DBusClient& client, int timeoutMs)
{
    // Each step runs only if the one before it gave 0, so the failure text names the first step
    // that broke.
    if (client.NewMessage("String") != 0)
        return ::testing::AssertionFailure() << "NewMessage(\"String\") failed";
    const int sent = client.SendMessage(true, timeoutMs);
    if (sent != 0)
        return ::testing::AssertionFailure() << "SendMessage gave " << sent;
    std::string value;
    if (client.GetReply(value) != 0)
        return ::testing::AssertionFailure() << "GetReply failed";
    // An answer that arrives is not enough: an empty or different string also fails, and the
    // message quotes what came back.
    if (value != "hello from the peer")
        return ::testing::AssertionFailure() << "the answer was \"" << value << "\"";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult GoodCallWorks(const std::string& peerName, int timeoutMs)
{
    // This client lives only for the one call, so the caller's own clients take no part in it.
    vexanetsdk::dbus::DBusClient client(peerName.c_str(), kPeerPath, kPeerInterface, DBUS_BUS_SESSION);
    return GoodCallWorks(client, timeoutMs);
}

}  // namespace testsupport
