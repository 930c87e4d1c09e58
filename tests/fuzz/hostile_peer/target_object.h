// SPDX-License-Identifier: MIT
// The GObject the library's server exports, which counts its methods' runs by the type
// of the message that ran them. A filter on the connection, added before the library's,
// notes each message as it is dispatched, so a method sees the message that runs it.
#ifndef VEXA_FUZZ_HOSTILE_TARGET_OBJECT_H
#define VEXA_FUZZ_HOSTILE_TARGET_OBJECT_H

#include <dbus/dbus-glib.h>
#include <dbus/dbus.h>

#include <atomic>
#include <string>

#include "vexanetsdk/dbus_server.h"

namespace hostile {

enum Method { kPing, kEcho, kQuit, kMethods };
extern const char* const kMethodNames[kMethods];
extern const char* const kMethodSignatures[kMethods];

struct Runs {
    std::atomic<long> byType[kMethods][DBUS_NUM_MESSAGE_TYPES] = {};
    // Runs for a message that is not a method call to the object (path, destination,
    // interface), and runs with no message noted.
    std::atomic<long> improper{0};
    std::atomic<long> unnoted{0};
};
Runs& TheRuns();

// Before the server is made: the filter on the shared connection, the server's unique
// name (for the destination check) and the server whose loop Quit ends.
void WatchDispatch(DBusConnection* connection);
void ServeFor(vexanetsdk::dbus::DBusServer* server, const std::string& unique);

GType TargetObjectType();
const DBusGObjectInfo* TargetObjectInfo();
GObject* NewTargetObject();

}  // namespace hostile

#endif
