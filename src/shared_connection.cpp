// SPDX-License-Identifier: MIT
#include "shared_connection.h"

#include <dbus/dbus-glib-lowlevel.h>

#include "connection_drain.h"
#include "dbus_glib_lock.h"

namespace vexanetsdk {
namespace detail {

bool RenewIfClosed(DBusGConnection*& connection, DBusBusType type)
{
    DBusConnection* current = dbus_g_connection_get_connection(connection);
    if (dbus_connection_get_is_connected(current))
        return false;
    // libdbus hands out the closed connection until its queue is empty.
    DispatchQueuedWithoutMainLoop(current);
    DBusGlibLock lock;
    DBusGConnection* fresh = dbus_g_bus_get(type, nullptr);
    if (!fresh)
        return false;  // the bus is not back yet
    if (!dbus_connection_get_is_connected(dbus_g_connection_get_connection(fresh))) {
        dbus_g_connection_unref(fresh);  // still the closed one
        return false;
    }
    dbus_g_connection_unref(connection);
    connection = fresh;
    return true;
}

}  // namespace detail
}  // namespace vexanetsdk
