// SPDX-License-Identifier: MIT
// The life of a bus's shared connection in a process that may run no main loop: who may
// dispatch it, dispatching it outside a loop, sending on it, noticing that it is lost,
// emptying it once closed, and taking the live connection in its place once the bus is back.
#ifndef VEXANETSDK_SRC_CONNECTION_LIFE_H
#define VEXANETSDK_SRC_CONNECTION_LIFE_H

#include <dbus/dbus-glib.h>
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
    // For a turn not taken: whether a main loop owns the default context, not another
    // thread of the library's in its turn (which ends in a moment and wakes the waiting
    // calls that await it). When unsure, no.
    bool HeldByALoop() const;

private:
    bool m_taken;
};

// ---- Dispatching -----------------------------------------------------------------------

// Dispatches every message queued on connection, under the library's lock, for a thread
// that holds a DispatchTurn. Filters and exported objects run on the calling thread. Once
// the connection is lost it dispatches nothing more ("Disconnected" would end the process)
// and empties the queue instead (EmptyClosedQueue). Returns the dispatch status it stopped
// at: DBUS_DISPATCH_COMPLETE once a closed queue has been emptied.
DBusDispatchStatus DispatchQueued(DBusConnection* connection);
// The same, for a caller that has just asked for the dispatch status of an open connection.
DBusDispatchStatus DispatchQueued(DBusConnection* connection, DBusDispatchStatus status);

// When no main loop runs GLib's default context (see DispatchTurn), dispatches what is
// queued on connection, so that late answers and unsolicited signals do not pile up
// until libdbus stops reading; a lost connection's queue is emptied. A lost connection
// found while another thread holds the turn is left to that thread, which empties it in
// its next DispatchQueued.
void DispatchQueuedWithoutMainLoop(DBusConnection* connection);

// Whether lost connections wait for the thread that holds the turn to empty them.
bool ConnectionsLeftToTheTurn();

// ---- Sending ---------------------------------------------------------------------------

// Queues message on connection and writes out what is queued (dbus_connection_flush);
// false when libdbus refused it or the connection is closed by then: libdbus queues a
// message even on a closed connection, and drops it there, unsent.
bool SendAndFlush(DBusConnection* connection, DBusMessage* message);

// ---- Taking the bus ---------------------------------------------------------------------

// dbus-glib's shared connection to the bus of type (dbus_g_bus_get), with the library's
// timeout functions put on it (see call_timeouts.h); null without a bus. For a holder of
// DBusGlibLock.
DBusGConnection* GetSharedBus(DBusBusType type);

// ---- Loss and renewal ------------------------------------------------------------------

// Whether connection is lost. libdbus learns it only from a read that meets the end of
// the stream, so a connection that libdbus still takes for open but whose socket is
// readable is read once without waiting; what that read queues is left to the dispatch.
// A connection that a read found open in this millisecond or the one before (NoteSeenOpen)
// is not looked at: its bus cannot have been restarted since.
bool NoticeLoss(DBusConnection* connection);
// For a read of connection that left it open.
void NoteSeenOpen(DBusConnection* connection);

// When connection (not null) is lost and the bus of type can be reached again, releases
// it and takes the bus's live shared connection in its place; true when it did. Costs one
// look at the socket while connection is open. A process without a main loop empties the
// closed connection first, so that libdbus hands out a new one, and so too a closed one
// that libdbus hands out instead; where a main loop runs, it ends the process once it
// dispatches the loss, and the closed connection stays.
bool TakeLiveConnection(DBusGConnection*& connection, DBusBusType type);

}  // namespace detail
}  // namespace vexanetsdk

#endif
