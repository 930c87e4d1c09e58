// SPDX-License-Identifier: MIT
// The tests' check that calls still work after what a test did: a String call to the
// GIO peer (tests/peer/peer.py), answered with the peer's text.
#ifndef VEXA_TEST_GOOD_CALL_H
#define VEXA_TEST_GOOD_CALL_H

#include <gtest/gtest.h>

#include <string>

#include "vexanetsdk/dbus_client.h"

namespace testsupport {

// A String call through client, of a peer, waiting up to timeoutMs: success when the
// peer's text comes back; otherwise says which step failed. Usable as a bool on any thread.
::testing::AssertionResult GoodCallWorks(vexanetsdk::dbus::DBusClient& client, int timeoutMs = 10000);

// The same through a client of its own to the peer named peerName on the session bus.
::testing::AssertionResult GoodCallWorks(const std::string& peerName, int timeoutMs = 10000);

}  // namespace testsupport

#endif
