// SPDX-License-Identifier: MIT
// A method call and the wait for its answer, with the caller's time-out kept by the
// library rather than by libdbus: the call's libdbus time-out goes to the library's own
// timeout functions, which never arm it and use its removal as word that the answer is
// queued (call_timeouts.h); dbus-glib's main-loop glue, which is not safe against a loop
// running the default context on another thread, never sees it.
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
// Whoever reads the answer (a loop, another waiting thread, this one) queues it. Without a
// loop, and on the loop's own thread, the caller takes it off the queue wherever it stands;
// beside a loop, the loop or the reader at the queue's head gives it to the caller, which
// waits past its time-out for an answer that has come while the loop is busy. While
// nobody runs GLib's default context, one waiting thread at a time reads the connections
// and dispatches what arrives (see DispatchTurn); beside a loop that owns it, one waiting
// thread reads its connection without dispatching. A thread that owns the default context
// (a handler inside the loop's dispatch) reads its connection without waiting and
// dispatches nothing. It returns with what is queued on the connection dispatched, as
// DispatchQueuedWithoutMainLoop does. See the table at the top of pending_reply.cpp.
DBusMessage* SendAndWaitForReply(DBusConnection* connection, DBusMessage* call, int timeout, DBusError* error);

}  // namespace detail
}  // namespace vexanetsdk

#endif
