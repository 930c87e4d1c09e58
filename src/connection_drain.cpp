#include "connection_drain.h"

#include <glib.h>

#include "dbus_glib_lock.h"

namespace vexanetsdk {
namespace detail {

void DispatchQueuedWithoutMainLoop(DBusConnection* connection)
{
    // Most calls find nothing queued: that costs one question to libdbus.
    if (dbus_connection_get_dispatch_status(connection) != DBUS_DISPATCH_DATA_REMAINS)
        return;
    GMainContext* context = g_main_context_default();
    if (g_main_depth() > 0 || g_main_context_is_owner(context) || !g_main_context_acquire(context))
        return;
    {
        DBusGlibLock lock;
        // libdbus queues its "Disconnected" message only once the connection is no longer
        // connected, so asking before each message leaves it queued, short of the bus
        // vanishing in the instant between the question and the dispatch. (Peeking at the
        // next message instead is unsafe: a thread waiting for its reply may take it.)
        // DBUS_DISPATCH_NEED_MEMORY also ends the round: the next call tries again.
        DBusDispatchStatus status = dbus_connection_get_dispatch_status(connection);
        while (status == DBUS_DISPATCH_DATA_REMAINS && dbus_connection_get_is_connected(connection))
            status = dbus_connection_dispatch(connection);
    }
    g_main_context_release(context);
}

}  // namespace detail
}  // namespace vexanetsdk
