// SPDX-License-Identifier: MIT
// The input after its first byte, as the steps of one round: messages the peer sends
// (method calls, returns, errors, signals, or any message libdbus reads from bytes) and
// signals the library's server sends. Each message is one libdbus accepts and the bus
// delivers without disconnecting the peer.
#ifndef VEXA_FUZZ_HOSTILE_STEPS_H
#define VEXA_FUZZ_HOSTILE_STEPS_H

#include <dbus/dbus.h>

#include <memory>
#include <string>
#include <vector>

#include "bytes.h"

namespace hostile {

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// What a step may name besides the fixed names: the connections' unique names and the
// serials of the library's calls to the peer.
struct Round {
    std::string serverUnique;
    std::string peerUnique;
    std::string subscriberUnique;
    std::vector<dbus_uint32_t> waiting;  // calls waiting for the peer's answer now
    std::vector<dbus_uint32_t> ended;    // calls of earlier rounds, ended
    dbus_uint32_t lastPing = 0;          // the peer's last call to the server
};

struct Step {
    Message message;                     // the peer's, or null
    const char* serverSignal = nullptr;  // else the member of a signal the server sends, or null
};

// The next step; false at the end of the input. A step that decodes to nothing that can
// be sent has neither a message nor a signal.
bool NextStep(Bytes& in, const Round& round, Step& step);

}  // namespace hostile

#endif
