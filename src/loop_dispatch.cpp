// SPDX-License-Identifier: MIT
#include "loop_dispatch.h"

#include <glib.h>
#include <poll.h>

#include <atomic>
#include <mutex>

#include "connection_life.h"
#include "thread_state.h"

namespace vexanetsdk {
namespace detail {

namespace {

std::atomic<bool> g_dispatching{false};
dbus_int32_t g_watchedSlot = -1;
// The connection watched last: each wait beside a loop asks, nearly always about it. Its
// socket (-1 once closed) is written with it, under the watch's lock, and read between two
// reads of the connection that agree.
std::atomic<DBusConnection*> g_lastWatched{nullptr};
std::atomic<int> g_lastWatchedSocket{-1};
VEXA_THREAD_LOCAL bool t_callOnLoopThread = false;

// Filters run before an exported object's method or a signal's callback, and not for the
// answers of pending calls, which libdbus completes without running a handler.
DBusHandlerResult NoteDispatch(DBusConnection*, DBusMessage*, void*)
{
    g_dispatching.store(true, std::memory_order_relaxed);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// libdbus gives the status when it changes, on the thread that changed it: at the end of
// a dispatch that emptied the queue, on the loop's thread. Elsewhere an empty queue says
// nothing about the loop (a reader's read that found nothing new, while a handler runs).
void OnDispatchStatus(DBusConnection*, DBusDispatchStatus status, void* onQueued)
{
    if (status == DBUS_DISPATCH_DATA_REMAINS) {
        if (onQueued)
            reinterpret_cast<void (*)()>(onQueued)();
    } else if (status == DBUS_DISPATCH_COMPLETE && !t_callOnLoopThread &&
               g_dispatching.load(std::memory_order_relaxed) && g_main_context_is_owner(g_main_context_default())) {
        g_dispatching.store(false, std::memory_order_relaxed);
    }
}

void ForgetWatched(void* connection)
{
    DBusConnection* expected = static_cast<DBusConnection*>(connection);
    g_lastWatched.compare_exchange_strong(expected, nullptr);
}

}  // namespace

void WatchLoopDispatchOf(DBusConnection* connection, void (*onQueued)())
{
    if (g_lastWatched.load(std::memory_order_acquire) == connection)
        return;
    static std::mutex watching;
    const std::lock_guard<std::mutex> lock(watching);
    if (g_watchedSlot < 0 && !dbus_connection_allocate_data_slot(&g_watchedSlot))
        return;
    if (!dbus_connection_get_data(connection, g_watchedSlot)) {
        if (!dbus_connection_add_filter(connection, NoteDispatch, nullptr, nullptr))
            return;
        // The slot's free function runs when libdbus frees the connection, so that a new one
        // at the same address is not taken for watched.
        if (!dbus_connection_set_data(connection, g_watchedSlot, connection, ForgetWatched)) {
            dbus_connection_remove_filter(connection, NoteDispatch, nullptr);
            return;
        }
        dbus_connection_set_dispatch_status_function(connection, OnDispatchStatus, reinterpret_cast<void*>(onQueued),
                                                     nullptr);
    }
    int socket = -1;
    if (!dbus_connection_get_socket(connection, &socket))
        socket = -1;
    g_lastWatched.store(nullptr, std::memory_order_release);
    g_lastWatchedSocket.store(socket, std::memory_order_release);
    g_lastWatched.store(connection, std::memory_order_release);
}

bool HungUpBesideALoop(DBusConnection* connection)
{
    if (g_lastWatched.load(std::memory_order_acquire) != connection)
        return false;
    const int socket = g_lastWatchedSocket.load(std::memory_order_acquire);
    if (socket < 0 || g_lastWatched.load(std::memory_order_acquire) != connection)
        return false;
    pollfd hangUp = {socket, 0, 0};
    if (poll(&hangUp, 1, 0) <= 0 || !(hangUp.revents & (POLLHUP | POLLERR)))
        return false;
    // Only a loop that runs now reads the loss: without one (it ended, or the wait beside
    // it was a moment's), the library's own read must meet it, or nothing ever would.
    const DispatchTurn turn;
    return !turn.Taken() && turn.HeldByALoop();
}

bool LoopMayBeDispatching() { return g_dispatching.load(std::memory_order_relaxed); }

CallOnLoopThread::CallOnLoopThread(bool onLoopThread) : m_set(onLoopThread && !t_callOnLoopThread)
{
    if (m_set)
        t_callOnLoopThread = true;
}

CallOnLoopThread::~CallOnLoopThread()
{
    if (m_set)
        t_callOnLoopThread = false;
}

}  // namespace detail
}  // namespace vexanetsdk
