// SPDX-License-Identifier: MIT
// Dispatching a shared connection for a process whose main loop does not run.
#ifndef VEXANETSDK_SRC_CONNECTION_DRAIN_H
#define VEXANETSDK_SRC_CONNECTION_DRAIN_H

#include <dbus/dbus.h>

namespace vexanetsdk {
namespace detail {

// The one decision whether the calling thread may dispatch the connections that
// dbus-glib attaches to GLib's default context: only when nobody owns that context
// (no main loop runs it) and the thread is not inside its dispatch. Taken() tells
// whether it may; while the turn is held the thread owns the default context, so no
// loop starts dispatching meanwhile and no other thread takes a turn.
class DispatchTurn {
public:
    DispatchTurn();
    ~DispatchTurn();
    DispatchTurn(const DispatchTurn&) = delete;
    DispatchTurn& operator=(const DispatchTurn&) = delete;
    bool Taken() const { return m_taken; }

private:
    bool m_taken;
};

// Dispatches every message queued on connection, under the library's lock, for a
// thread that holds a DispatchTurn. Filters and exported objects run on the calling
// thread. Stops once the connection is lost, before the "Disconnected" message, whose
// dispatch would end the process. Returns the dispatch status it stopped at.
DBusDispatchStatus DispatchQueued(DBusConnection* connection);
// The same, for a caller that has just asked for the dispatch status.
DBusDispatchStatus DispatchQueued(DBusConnection* connection, DBusDispatchStatus status);

// When no main loop runs GLib's default context (see DispatchTurn), dispatches what is
// queued on connection, so that late answers and unsolicited signals do not pile up
// until libdbus stops reading. Once the connection is lost, it empties the queue
// instead, dispatching nothing (libdbus's "Disconnected" would end the process), so
// that libdbus no longer hands it out as the bus's shared connection. A lost connection
// found while another thread waits for its answer (and so holds the turn) is left to that
// thread, which empties it in its next DispatchQueued.
void DispatchQueuedWithoutMainLoop(DBusConnection* connection);

}  // namespace detail
}  // namespace vexanetsdk

#endif
