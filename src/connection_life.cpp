// SPDX-License-Identifier: MIT
#include "connection_life.h"

#include <dbus/dbus-glib-lowlevel.h>
#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "call_timeouts.h"
#include "dbus_glib_lock.h"
#include "loop_dispatch.h"
#include "object_export.h"
#include "waiting_calls.h"

namespace vexanetsdk {
namespace detail {

namespace {

// Takes every message off the queue of a closed connection. An answer to a call that still
// waits goes to that call (libdbus has dropped the open calls from its table by now, and
// would never complete them); everything else is released undelivered. Once the queue is
// empty, libdbus no longer hands the connection out as the bus's shared one, and queues its
// "Disconnected" last. Which message that is shows only once it is off the queue, and
// taking it off, as dispatching it (which would also make dbus-glib destroy every proxy of
// the connection), ends the process: dbus_bus_get set exit-on-disconnect, which is off
// meanwhile. With "Disconnected" taken, libdbus also drops its own reference. The caller
// holds the turn and DBusGlibLock, so no main loop dispatches the connection in between.
void EmptyClosedQueue(DBusConnection* connection)
{
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    bool disconnectedTaken = false;
    while (DBusMessage* message = dbus_connection_pop_message(connection)) {
        disconnectedTaken = disconnectedTaken || dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected");
        if (!HandOverAnswer(connection, message))
            dbus_message_unref(message);
    }
    SettleCallsOn(connection);
    // Short of memory, "Disconnected" is still to come: a main loop that takes it
    // still ends the process, as dbus_bus_get set.
    if (!disconnectedTaken)
        dbus_connection_set_exit_on_disconnect(connection, TRUE);
}

// Closed connections that DispatchQueuedWithoutMainLoop could not empty because another
// thread held the turn, a reference each; that thread's next DispatchQueued empties them.
// One per lost bus: a few at most.
constexpr int kMaxLeftClosed = 4;
std::mutex g_leftClosedMutex;
DBusConnection* g_leftClosed[kMaxLeftClosed];
std::atomic<int> g_leftClosedCount{0};

void LeaveToTheTurn(DBusConnection* connection)
{
    {
        const std::lock_guard<std::mutex> hold(g_leftClosedMutex);
        const int count = g_leftClosedCount.load(std::memory_order_relaxed);
        if (count == kMaxLeftClosed ||
            std::find(g_leftClosed, g_leftClosed + count, connection) != g_leftClosed + count)
            return;
        g_leftClosed[count] = dbus_connection_ref(connection);
        g_leftClosedCount.store(count + 1, std::memory_order_release);
    }
    WakeWaitingCalls();  // the holder may be a reader asleep in its poll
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

// Writes out what is queued on connection; false when the connection is closed by then.
// dbus_connection_send has mostly written the message out already, and asking whether
// anything is left costs less than flushing nothing.
bool FlushedWhileConnected(DBusConnection* connection)
{
    if (dbus_connection_has_messages_to_send(connection)) {
        dbus_connection_flush(connection);
        WakeWaitingCalls();  // the flush reads too: maybe another call's answer
    }
    return dbus_connection_get_is_connected(connection);
}

// The bus's shared connection, or null; for a holder of DBusGlibLock. libdbus keeps the
// connection it has just opened as the shared one even when the read that took the answer
// to its "Hello" also met the end of the stream (the bus died right after answering). That
// one is closed from the start and held by nobody but libdbus, so nothing would ever ask
// its dispatch status, and libdbus would hand it out for good: it is emptied like a lost
// connection of our own, which makes libdbus forget it, and the bus is asked once more.
DBusGConnection* SharedBusConnection(DBusBusType type)
{
    DBusGConnection* shared = GetSharedBus(type);
    if (!shared || dbus_connection_get_is_connected(dbus_g_connection_get_connection(shared)))
        return shared;
    DispatchQueuedWithoutMainLoop(dbus_g_connection_get_connection(shared));
    dbus_g_connection_unref(shared);
    return GetSharedBus(type);
}

}  // namespace

// A loop on a private context leaves the default one free: only the default context
// counts, not g_main_depth().
namespace {
// Threads of the library's in a turn or trying for one: the owner of the default context,
// when none of them holds it, is a main loop.
std::atomic<int> g_turnsTried{0};
}  // namespace

DispatchTurn::DispatchTurn()
{
    g_turnsTried.fetch_add(1);
    GMainContext* context = g_main_context_default();
    m_taken = !g_main_context_is_owner(context) && g_main_context_acquire(context);
}

DispatchTurn::~DispatchTurn()
{
    if (m_taken)
        g_main_context_release(g_main_context_default());
    g_turnsTried.fetch_sub(1);
    if (m_taken)
        TurnPassed();
}

bool DispatchTurn::HeldByALoop() const { return !m_taken && g_turnsTried.load() == 1; }

DBusDispatchStatus DispatchQueued(DBusConnection* connection)
{
    const DBusGlibLock lock;
    // On a lost connection the dispatch status is asked only with the turn held (as here):
    // libdbus's first answer there completes the open calls with the connection unlocked in
    // between, and a thread that empties the queue meanwhile makes it queue "Disconnected"
    // twice (a crash).
    const bool open = dbus_connection_get_is_connected(connection);
    return DispatchQueued(connection,
                          open ? dbus_connection_get_dispatch_status(connection) : DBUS_DISPATCH_DATA_REMAINS);
}

DBusDispatchStatus DispatchQueued(DBusConnection* connection, DBusDispatchStatus status)
{
    // Nothing queued here and no lost connection left to the turn's holder: nothing to do.
    if (status != DBUS_DISPATCH_DATA_REMAINS && g_leftClosedCount.load(std::memory_order_acquire) == 0)
        return status;
    const DBusGlibLock lock;
    EmptyLeftClosed();
    // libdbus queues its "Disconnected" message only once the connection is no longer
    // connected, so asking before each message leaves it queued, short of the bus
    // vanishing in the instant between the question and the dispatch. (Peeking at the
    // next message instead is unsafe: a thread waiting for its reply may take it.)
    // DBUS_DISPATCH_NEED_MEMORY also ends the round: the next call tries again.
    bool open = true;
    while (status == DBUS_DISPATCH_DATA_REMAINS && (open = dbus_connection_get_is_connected(connection)))
        status = dbus_connection_dispatch(connection);
    if (open)
        return status;
    EmptyClosedQueue(connection);
    return DBUS_DISPATCH_COMPLETE;
}

void DispatchQueuedWithoutMainLoop(DBusConnection* connection)
{
    // Most calls find nothing queued: that costs two questions to libdbus.
    const DBusGlibLock lock;
    const bool open = dbus_connection_get_is_connected(connection);
    if (open && dbus_connection_get_dispatch_status(connection) != DBUS_DISPATCH_DATA_REMAINS)
        return;
    const DispatchTurn turn;
    if (turn.Taken())
        DispatchQueued(connection);
    else if (!open)
        LeaveToTheTurn(connection);
}

bool ConnectionsLeftToTheTurn() { return g_leftClosedCount.load(std::memory_order_acquire) != 0; }

bool SendAndFlush(DBusConnection* connection, DBusMessage* message)
{
    if (HungUpBesideALoop(connection))
        return false;
    const DBusGlibLock lock;
    return dbus_connection_send(connection, message, nullptr) && FlushedWhileConnected(connection);
}

namespace {
// The connection that a read of the library's last found open, and in which millisecond of
// GLib's monotonic clock (32 bits, which wrap after 49 days: 64-bit atomics need libatomic
// on 32-bit PowerPC). No bus daemon dies, starts again and listens within that millisecond
// or the next, so a connection read this recently needs no look at its socket to be taken
// for the live one.
std::atomic<DBusConnection*> g_seenOpen{nullptr};
std::atomic<uint32_t> g_seenOpenAtMs{0};

uint32_t NowMs() { return static_cast<uint32_t>(g_get_monotonic_time() / 1000); }
}  // namespace

void NoteSeenOpen(DBusConnection* connection)
{
    g_seenOpenAtMs.store(NowMs(), std::memory_order_relaxed);
    g_seenOpen.store(connection, std::memory_order_relaxed);
}

bool NoticeLoss(DBusConnection* connection)
{
    if (g_seenOpen.load(std::memory_order_relaxed) == connection &&
        NowMs() - g_seenOpenAtMs.load(std::memory_order_relaxed) <= 1)
        return !dbus_connection_get_is_connected(connection);
    // A closed connection has no socket any more.
    int socket = -1;
    if (!dbus_connection_get_socket(connection, &socket))
        return !dbus_connection_get_is_connected(connection);
    // A socket whose peer has gone reads as readable (the end of the stream).
    pollfd readable = {socket, POLLIN, 0};
    if (poll(&readable, 1, 0) <= 0)
        return false;
    // Beside a loop a lost connection is the loop's to read (see HungUpBesideALoop).
    if ((readable.revents & (POLLHUP | POLLERR)) && HungUpBesideALoop(connection))
        return true;
    {
        const DBusGlibLock lock;
        dbus_connection_read_write(connection, 0);
    }
    WakeWaitingCalls();  // what the read queued may be another call's answer
    return !dbus_connection_get_is_connected(connection);
}

DBusGConnection* GetSharedBus(DBusBusType type)
{
    DBusGConnection* shared = dbus_g_bus_get(type, nullptr);
    if (shared)
        OwnTimeoutsOf(dbus_g_connection_get_connection(shared), true);
    return shared;
}

bool TakeLiveConnection(DBusGConnection*& connection, DBusBusType type)
{
    DBusConnection* current = dbus_g_connection_get_connection(connection);
    if (!NoticeLoss(current))
        return false;
    // libdbus hands out the closed connection until its queue is empty.
    DispatchQueuedWithoutMainLoop(current);
    const DBusGlibLock lock;
    DBusGConnection* fresh = SharedBusConnection(type);
    if (!fresh)
        return false;  // the bus is not back yet
    if (!dbus_connection_get_is_connected(dbus_g_connection_get_connection(fresh))) {
        dbus_g_connection_unref(fresh);  // still the closed one
        return false;
    }
    ReleaseGuardOf(current);
    dbus_g_connection_unref(connection);
    connection = fresh;
    return true;
}

}  // namespace detail
}  // namespace vexanetsdk
