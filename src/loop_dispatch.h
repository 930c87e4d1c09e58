// SPDX-License-Identifier: MIT
// Whether the thread of the loop that runs GLib's default context may be inside libdbus's
// dispatch of a message. libdbus holds its dispatch while a handler runs, and a thread
// that asks for the head of the queue (dbus_connection_borrow_message) waits for it: a
// reader beside a loop that is dispatching leaves the queue to the loop instead of waiting
// there, and so goes on reading what comes for the other waiting calls.
#ifndef VEXANETSDK_SRC_LOOP_DISPATCH_H
#define VEXANETSDK_SRC_LOOP_DISPATCH_H

#include <dbus/dbus.h>

namespace vexanetsdk {
namespace detail {

// Puts the library's watch on connection once: a filter notes each message dispatched,
// and a source on the default context clears the note at the start of each iteration of
// a loop. For a holder of DBusGlibLock.
void WatchLoopDispatchOf(DBusConnection* connection);

// Whether a message was dispatched since the loop's iteration began: its handler may
// still run. False where the watch could not be put on (no memory).
bool LoopMayBeDispatching();

}  // namespace detail
}  // namespace vexanetsdk

#endif
