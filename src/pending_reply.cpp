// SPDX-License-Identifier: MIT
#include "pending_reply.h"

#include <glib.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>

#include "connection_drain.h"

namespace vexanetsdk {
namespace detail {

namespace {

// libdbus's own default time-out, and the texts of the errors it ends a call with when the
// time-out passes and when the connection closes first.
constexpr int kDefaultTimeoutMs = 25000;
constexpr char kNoReplyText[] =
    "Did not receive a reply. Possible causes include: the remote application did not send a reply, the message bus "
    "security policy blocked the reply, the reply timeout expired, or the network connection was broken.";
constexpr char kDisconnectedText[] = "Connection was disconnected before a reply was received";
// How long the reading thread blocks at a time: a call that another thread queues meanwhile
// is written out at the latest when the slice ends.
constexpr int kReadSliceMs = 10;
// How often a thread that cannot read looks again whether it may.
constexpr int kTurnRetryMs = 10;
// The connections that one reading slice serves besides its own (the buses of a process).
constexpr int kMaxOtherConnections = 4;

// Times are GLib's monotonic clock (CLOCK_MONOTONIC), in microseconds.
struct Deadline {
    bool limited;
    gint64 at;

    bool Passed() const { return limited && g_get_monotonic_time() >= at; }
    // The earlier of the deadline and ms from now.
    gint64 Within(int ms) const
    {
        const gint64 next = g_get_monotonic_time() + gint64{ms} * 1000;
        return limited ? std::min(at, next) : next;
    }
    // Milliseconds to block for, at most ms, rounded up so that a wait ends past the deadline.
    int SliceMs(int ms) const
    {
        if (!limited)
            return ms;
        const gint64 left = (at - g_get_monotonic_time() + 999) / 1000;
        return static_cast<int>(std::max<gint64>(0, std::min<gint64>(ms, left)));
    }
};

Deadline DeadlineAfter(int timeout)
{
    if (timeout == DBUS_TIMEOUT_INFINITE)
        return {false, 0};
    return {true, g_get_monotonic_time() + gint64{timeout < 0 ? kDefaultTimeoutMs : timeout} * 1000};
}

// A call waiting for its answer, on the list of waiting calls.
struct Waiter {
    DBusConnection* connection;
    Waiter* next;
};

// Guards the list; the condition is signalled when a call completes and when a reading slice
// ends. Plain POSIX ones, which thread checkers know: the lock needs no initialisation, and
// the condition, on the monotonic clock, is set up on first use, so nothing runs at load time.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed;
pthread_once_t g_changedOnce = PTHREAD_ONCE_INIT;
Waiter* g_waiters = nullptr;

void SetUpChanged()
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&g_changed, &attributes);
    pthread_condattr_destroy(&attributes);
}

// Waits on g_changed, holding g_mutex, until woken or the monotonic time (microseconds) `until`.
void WaitForChange(gint64 until)
{
    timespec at = {static_cast<time_t>(until / G_USEC_PER_SEC), static_cast<long>(until % G_USEC_PER_SEC) * 1000};
    pthread_cond_timedwait(&g_changed, &g_mutex, &at);
}

void OnCallCompleted(DBusPendingCall*, void*)
{
    pthread_mutex_lock(&g_mutex);
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_mutex);
}

void Unlink(const Waiter* waiter)
{
    for (Waiter** link = &g_waiters; *link; link = &(*link)->next)
        if (*link == waiter) {
            *link = waiter->next;
            return;
        }
}

// The other connections that calls wait on, each with a reference; the caller holds g_mutex.
int OtherConnections(DBusConnection* own, DBusConnection* (&others)[kMaxOtherConnections])
{
    int count = 0;
    for (const Waiter* waiter = g_waiters; waiter && count < kMaxOtherConnections; waiter = waiter->next)
        if (waiter->connection != own && std::find(others, others + count, waiter->connection) == others + count)
            others[count++] = dbus_connection_ref(waiter->connection);
    return count;
}

// Reads and writes the connection until a whole message is queued, the connection closes or
// sliceMs pass; the dispatch status it ended at, or DBUS_DISPATCH_COMPLETE with open
// false once the connection is closed. libdbus moves a few KiB per iteration, so a long call
// or answer goes through here in one slice instead of a slice, with its dispatching, per
// piece. The closed connection is looked at first: asking for the dispatch status of a closed
// connection queues a no-reply error for every open call, while a call found open here ends
// with libdbus's text for it, "Connection was disconnected before a reply was received".
DBusDispatchStatus ReadWithin(DBusConnection* connection, int sliceMs, bool& open)
{
    const gint64 end = g_get_monotonic_time() + gint64{sliceMs} * 1000;
    int waitMs = sliceMs;
    for (;;) {
        dbus_connection_read_write(connection, waitMs);
        open = dbus_connection_get_is_connected(connection);
        if (!open)
            return DBUS_DISPATCH_COMPLETE;
        const DBusDispatchStatus status = dbus_connection_get_dispatch_status(connection);
        if (status != DBUS_DISPATCH_COMPLETE)
            return status;
        const gint64 now = g_get_monotonic_time();
        if (now >= end)
            return status;
        waitMs = static_cast<int>((end - now + 999) / 1000);
    }
}

// One slice of reading and dispatching, for the thread that holds the dispatch turn:
// the other waiting calls' connections without blocking, then its own for up to sliceMs.
// False once the connection has closed with the call still open. drained tells whether
// the slice left the open connection with nothing queued.
bool ReadSlice(DBusConnection* connection, DBusPendingCall* pending, int sliceMs, DBusConnection* const* others,
               int otherCount, bool& drained)
{
    for (int i = 0; i < otherCount; ++i) {
        dbus_connection_read_write(others[i], 0);
        DispatchQueued(others[i]);
    }
    DBusDispatchStatus status = dbus_connection_get_dispatch_status(connection);
    if (status == DBUS_DISPATCH_DATA_REMAINS)
        status = DispatchQueued(connection, status);
    drained = status == DBUS_DISPATCH_COMPLETE;
    if (dbus_pending_call_get_completed(pending))
        return true;
    bool open = true;
    status = ReadWithin(connection, sliceMs, open);
    drained = false;
    if (!open && !dbus_pending_call_get_completed(pending))
        return false;  // closed before the answer
    drained = open && DispatchQueued(connection, status) == DBUS_DISPATCH_COMPLETE;
    return true;
}

// What a waiting thread's look at the connection came to.
enum class Turn {
    kNotMine,  // another thread dispatches (a loop, or another waiting call)
    kRead,
    kClosed,  // the connection closed with the call still open
};

// Reads for one slice when the calling thread may dispatch. The caller holds g_mutex,
// which is released during the slice.
Turn ReadIfNobodyDispatches(DBusConnection* connection, DBusPendingCall* pending, const Deadline& deadline,
                            bool& drained)
{
    bool open = true;
    drained = false;
    {
        const DispatchTurn turn;
        if (!turn.Taken())
            return Turn::kNotMine;
        DBusConnection* others[kMaxOtherConnections];
        const int otherCount = OtherConnections(connection, others);
        pthread_mutex_unlock(&g_mutex);
        open = ReadSlice(connection, pending, deadline.SliceMs(kReadSliceMs), others, otherCount, drained);
        for (int i = 0; i < otherCount; ++i)
            dbus_connection_unref(others[i]);
        pthread_mutex_lock(&g_mutex);
    }
    // The turn is free again: a waiting thread of another connection may take it.
    pthread_cond_broadcast(&g_changed);
    return open ? Turn::kRead : Turn::kClosed;
}

// Waits a little for a thread that reads or runs a loop to complete the call. Only a call
// that waits so asks for libdbus's notification: a thread that reads for itself needs none.
void WaitForAnotherThread(DBusPendingCall* pending, const Deadline& deadline, bool& notified)
{
    // Without the notification (no memory for it) the call is still looked at every few ms.
    // It is set with g_mutex held, and the completion checked after, so none is missed.
    if (!notified)
        notified = dbus_pending_call_set_notify(pending, OnCallCompleted, nullptr, nullptr);
    if (!dbus_pending_call_get_completed(pending))
        WaitForChange(deadline.Within(kTurnRetryMs));
}

// Waits until the call completes, the deadline passes or the connection closes; the answer,
// or null with error set. drained tells whether this thread's last slice left the open
// connection with nothing queued.
DBusMessage* AwaitAnswer(DBusConnection* connection, DBusPendingCall* pending, const Deadline& deadline,
                         DBusError* error, bool& drained)
{
    pthread_once(&g_changedOnce, SetUpChanged);
    pthread_mutex_lock(&g_mutex);
    bool notified = false;
    Waiter waiter = {connection, g_waiters};
    g_waiters = &waiter;
    bool open = true;
    bool completed = false;
    while (open && !(completed = dbus_pending_call_get_completed(pending)) && !deadline.Passed()) {
        const Turn turn = ReadIfNobodyDispatches(connection, pending, deadline, drained);
        if (turn == Turn::kNotMine) {
            open = dbus_connection_get_is_connected(connection);
            if (open)
                WaitForAnotherThread(pending, deadline, notified);
        }
        open = open && turn != Turn::kClosed;
    }
    Unlink(&waiter);
    pthread_mutex_unlock(&g_mutex);
    if (!completed) {
        dbus_pending_call_cancel(pending);
        // An answer that completed the call in the instant before the cancel still counts.
        completed = dbus_pending_call_get_completed(pending);
    }
    DBusMessage* reply = completed ? dbus_pending_call_steal_reply(pending) : nullptr;
    if (!reply) {
        if (dbus_connection_get_is_connected(connection))
            dbus_set_error_const(error, DBUS_ERROR_NO_REPLY, kNoReplyText);
        else
            dbus_set_error_const(error, DBUS_ERROR_DISCONNECTED, kDisconnectedText);
        return nullptr;
    }
    if (dbus_set_error_from_message(error, reply)) {
        dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

// SendAndWaitForReply without the dispatch after it; drained tells whether the wait left
// the open connection with nothing queued.
DBusMessage* SendAndWait(DBusConnection* connection, DBusMessage* call, int timeout, DBusError* error, bool& drained)
{
    // libdbus aborts on a time-out below -1; any negative one means its default.
    timeout = std::max(timeout, -1);
    // Inside the loop's dispatch the time-out is added and removed on the loop's own thread.
    if (g_main_context_is_owner(g_main_context_default()))
        return dbus_connection_send_with_reply_and_block(connection, call, timeout, error);

    const Deadline deadline = DeadlineAfter(timeout);
    DBusPendingCall* pending = nullptr;
    if (!dbus_connection_send_with_reply(connection, call, &pending, DBUS_TIMEOUT_INFINITE)) {
        dbus_set_error_const(error, DBUS_ERROR_NO_MEMORY, "Not enough memory");
        return nullptr;
    }
    if (!pending) {
        dbus_set_error_const(error, DBUS_ERROR_DISCONNECTED, "Connection is closed");
        return nullptr;
    }
    DBusMessage* reply = AwaitAnswer(connection, pending, deadline, error, drained);
    dbus_pending_call_unref(pending);
    return reply;
}

}  // namespace

DBusMessage* SendAndWaitForReply(DBusConnection* connection, DBusMessage* call, int timeout, DBusError* error)
{
    bool drained = false;
    DBusMessage* reply = SendAndWait(connection, call, timeout, error, drained);
    // A wait that read for itself has just dispatched everything queued.
    if (!drained)
        DispatchQueuedWithoutMainLoop(connection);
    return reply;
}

}  // namespace detail
}  // namespace vexanetsdk
