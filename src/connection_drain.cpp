#include "connection_drain.h"

#include <glib.h>

#include "dbus_glib_lock.h"

namespace vexanetsdk {
namespace dbus {
namespace detail {

namespace {

bool NextIsDisconnected(DBusConnection* connection)
{
    DBusMessage* next = dbus_connection_borrow_message(connection);
    if (!next)
        return false;
    const bool disconnected = dbus_message_is_signal(next, DBUS_INTERFACE_LOCAL, "Disconnected");
    dbus_connection_return_message(connection, next);
    return disconnected;
}

}  // namespace

void DispatchQueuedWithoutMainLoop(DBusConnection* connection)
{
    GMainContext* context = g_main_context_default();
    if (g_main_depth() > 0 || g_main_context_is_owner(context) || !g_main_context_acquire(context))
        return;
    {
        DBusGlibLock lock;
        // DBUS_DISPATCH_NEED_MEMORY also ends the round: the next call tries again.
        DBusDispatchStatus status = dbus_connection_get_dispatch_status(connection);
        while (status == DBUS_DISPATCH_DATA_REMAINS && dbus_connection_get_is_connected(connection) &&
               !NextIsDisconnected(connection))
            status = dbus_connection_dispatch(connection);
    }
    g_main_context_release(context);
}

}  // namespace detail
}  // namespace dbus
}  // namespace vexanetsdk
