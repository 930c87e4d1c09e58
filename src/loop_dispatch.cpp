// SPDX-License-Identifier: MIT
#include "loop_dispatch.h"

#include <glib.h>

#include <atomic>

namespace vexanetsdk {
namespace detail {

namespace {

std::atomic<bool> g_dispatching{false};
dbus_int32_t g_watchedSlot = -1;
int g_watched = 1;

// Filters run before an exported object's method or a signal's callback, and not for the
// answers of pending calls, which libdbus completes without running a handler.
DBusHandlerResult NoteDispatch(DBusConnection*, DBusMessage*, void*)
{
    g_dispatching.store(true, std::memory_order_relaxed);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

gboolean ClearAtIterationStart(GSource*, gint* timeout)
{
    g_dispatching.store(false, std::memory_order_relaxed);
    *timeout = -1;
    return FALSE;
}

gboolean NeverReady(GSource*) { return FALSE; }

GSourceFuncs g_iterationFuncs = {ClearAtIterationStart, NeverReady, nullptr, nullptr, nullptr, nullptr};

// The source stays on the default context for the life of the process; it holds no
// descriptor and no time-out, so it never wakes a loop.
void AttachIterationSource()
{
    static bool attached = false;
    if (attached)
        return;
    GSource* source = g_source_new(&g_iterationFuncs, sizeof(GSource));
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    attached = true;
}

}  // namespace

void WatchLoopDispatchOf(DBusConnection* connection)
{
    if (g_watchedSlot < 0 && !dbus_connection_allocate_data_slot(&g_watchedSlot))
        return;
    if (dbus_connection_get_data(connection, g_watchedSlot))
        return;
    AttachIterationSource();
    if (dbus_connection_add_filter(connection, NoteDispatch, nullptr, nullptr) &&
        !dbus_connection_set_data(connection, g_watchedSlot, &g_watched, nullptr))
        dbus_connection_remove_filter(connection, NoteDispatch, nullptr);
}

bool LoopMayBeDispatching() { return g_dispatching.load(std::memory_order_relaxed); }

}  // namespace detail
}  // namespace vexanetsdk
