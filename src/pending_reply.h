// SPDX-License-Identifier: MIT
// A method call and the wait for its answer, with the caller's time-out kept by the
// library rather than by libdbus. A pending call's libdbus time-out is added to and
// removed from dbus-glib's main-loop glue by the thread that sends and waits, and that
// glue is not safe against a loop running the default context on another thread.
#ifndef VEXANETSDK_SRC_PENDING_REPLY_H
#define VEXANETSDK_SRC_PENDING_REPLY_H

#include <dbus/dbus.h>

namespace vexanetsdk {
namespace detail {

// Sends call on connection and waits up to timeout milliseconds (-1 or below: libdbus's
// default of 25 s; DBUS_TIMEOUT_INFINITE: no limit) for its answer, as
// dbus_connection_send_with_reply_and_block does: the method return, or null with error
// set from an error reply, from the time-out (libdbus's own no-reply error), from a closed
// connection or from a shortage of memory.
//
// While another thread runs a main loop on GLib's default context, that loop dispatches
// the answer and the caller waits for it. While nobody runs that context, one waiting
// thread at a time reads the connection, in slices bounded by its remaining time, and
// dispatches what arrives (see DispatchTurn), completing other threads' calls as well. A
// thread that owns the default context (a handler inside the loop's dispatch) waits as
// libdbus does, dispatching nothing. It returns with what is queued on the connection
// dispatched, as DispatchQueuedWithoutMainLoop does.
DBusMessage* SendAndWaitForReply(DBusConnection* connection, DBusMessage* call, int timeout, DBusError* error);

}  // namespace detail
}  // namespace vexanetsdk

#endif
