// SPDX-License-Identifier: MIT
#include "connection_drain.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "dbus_glib_lock.h"

namespace vexanetsdk {
namespace detail {

namespace {

// Takes every message off the queue of a closed connection and releases it undelivered.
// Once the queue is empty, libdbus no longer hands the connection out as the bus's shared
// one, and queues its "Disconnected" last. Which message that is shows only once it is
// off the queue, and taking it off, as dispatching it (which would also make dbus-glib
// destroy every proxy of the connection), ends the process: dbus_bus_get set
// exit-on-disconnect, which is off meanwhile. With "Disconnected" taken, libdbus also
// drops its own reference. The caller holds the default main context, so no main loop
// dispatches the connection in between.
void EmptyClosedQueue(DBusConnection* connection)
{
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    bool disconnectedTaken = false;
    while (DBusMessage* message = dbus_connection_pop_message(connection)) {
        disconnectedTaken = disconnectedTaken || dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected");
        dbus_message_unref(message);
    }
    // Short of memory, "Disconnected" is still to come: a main loop that takes it
    // still ends the process, as dbus_bus_get set.
    if (!disconnectedTaken)
        dbus_connection_set_exit_on_disconnect(connection, TRUE);
}

// Closed connections that DispatchQueuedWithoutMainLoop could not empty because another
// thread held the turn, a reference each. A thread that waits for its answer holds the turn
// for as long as it waits, so its next DispatchQueued, at most a reading slice later, empties
// them: the connection's owner can then take the bus afresh, and no main loop finds the old
// connection's "Disconnected" later. One per lost bus: a few at most.
constexpr int kMaxLeftClosed = 4;
std::mutex g_leftClosedMutex;
DBusConnection* g_leftClosed[kMaxLeftClosed];
std::atomic<int> g_leftClosedCount{0};

void LeaveToTheTurn(DBusConnection* connection)
{
    const std::lock_guard<std::mutex> hold(g_leftClosedMutex);
    const int count = g_leftClosedCount.load(std::memory_order_relaxed);
    if (count == kMaxLeftClosed || std::find(g_leftClosed, g_leftClosed + count, connection) != g_leftClosed + count)
        return;
    g_leftClosed[count] = dbus_connection_ref(connection);
    g_leftClosedCount.store(count + 1, std::memory_order_release);
}

// For the holder of the turn, with DBusGlibLock held.
void EmptyLeftClosed()
{
    if (g_leftClosedCount.load(std::memory_order_acquire) == 0)
        return;
    DBusConnection* left[kMaxLeftClosed];
    int count = 0;
    {
        const std::lock_guard<std::mutex> hold(g_leftClosedMutex);
        count = g_leftClosedCount.load(std::memory_order_relaxed);
        std::copy(g_leftClosed, g_leftClosed + count, left);
        g_leftClosedCount.store(0, std::memory_order_relaxed);
    }
    for (int i = 0; i < count; ++i) {
        // Its owner may have emptied it meanwhile.
        if (dbus_connection_get_dispatch_status(left[i]) == DBUS_DISPATCH_DATA_REMAINS)
            EmptyClosedQueue(left[i]);
        dbus_connection_unref(left[i]);
    }
}

}  // namespace

// A loop on a private context leaves the default one free: only the default context
// counts, not g_main_depth().
DispatchTurn::DispatchTurn()
{
    GMainContext* context = g_main_context_default();
    m_taken = !g_main_context_is_owner(context) && g_main_context_acquire(context);
}

DispatchTurn::~DispatchTurn()
{
    if (m_taken)
        g_main_context_release(g_main_context_default());
}

DBusDispatchStatus DispatchQueued(DBusConnection* connection)
{
    return DispatchQueued(connection, dbus_connection_get_dispatch_status(connection));
}

DBusDispatchStatus DispatchQueued(DBusConnection* connection, DBusDispatchStatus status)
{
    // Nothing queued here and no lost connection left to the turn's holder: nothing to do.
    if (status != DBUS_DISPATCH_DATA_REMAINS && g_leftClosedCount.load(std::memory_order_acquire) == 0)
        return status;
    DBusGlibLock lock;
    EmptyLeftClosed();
    // libdbus queues its "Disconnected" message only once the connection is no longer
    // connected, so asking before each message leaves it queued, short of the bus
    // vanishing in the instant between the question and the dispatch. (Peeking at the
    // next message instead is unsafe: a thread waiting for its reply may take it.)
    // DBUS_DISPATCH_NEED_MEMORY also ends the round: the next call tries again.
    while (status == DBUS_DISPATCH_DATA_REMAINS && dbus_connection_get_is_connected(connection))
        status = dbus_connection_dispatch(connection);
    return status;
}

void DispatchQueuedWithoutMainLoop(DBusConnection* connection)
{
    // Most calls find nothing queued: that costs two questions to libdbus. On a lost
    // connection the dispatch status is asked only with the turn held: libdbus's first answer
    // there completes the open calls with the connection unlocked in between, and a thread
    // that empties the queue meanwhile makes it queue "Disconnected" twice (a crash).
    const bool open = dbus_connection_get_is_connected(connection);
    if (open && dbus_connection_get_dispatch_status(connection) != DBUS_DISPATCH_DATA_REMAINS)
        return;
    const DispatchTurn turn;
    if (!turn.Taken()) {
        if (!open)
            LeaveToTheTurn(connection);
        return;
    }
    if (DispatchQueued(connection) != DBUS_DISPATCH_DATA_REMAINS)
        return;
    const DBusGlibLock lock;
    EmptyClosedQueue(connection);
}

}  // namespace detail
}  // namespace vexanetsdk
