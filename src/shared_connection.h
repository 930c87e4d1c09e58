// SPDX-License-Identifier: MIT
// A client's or server's reference to the bus's shared connection, renewed once the bus
// has come back after the connection was lost.
#ifndef VEXANETSDK_SRC_SHARED_CONNECTION_H
#define VEXANETSDK_SRC_SHARED_CONNECTION_H

#include <dbus/dbus-glib.h>
#include <dbus/dbus.h>

namespace vexanetsdk {
namespace detail {

// When connection (not null) is closed and the bus of type can be reached again, releases
// it and takes the bus's live shared connection in its place; true when it did. Costs one
// question to libdbus while connection is open. A process without a main loop lets go of
// the closed connection first, so libdbus hands out a new one; where a main loop runs, it
// ends the process once it dispatches the loss, and the closed connection stays.
bool RenewIfClosed(DBusGConnection*& connection, DBusBusType type);

// Writes out what is queued on connection (dbus_connection_flush); false when the
// connection is closed by then: libdbus queues a message even on a closed connection,
// and drops it there, unsent. dbus_connection_send has mostly written the message out
// already, and asking whether anything is left costs less than flushing nothing, which
// pays for the question about the connection. Inline: it is on every send's path.
inline bool FlushedWhileConnected(DBusConnection* connection)
{
    if (dbus_connection_has_messages_to_send(connection))
        dbus_connection_flush(connection);
    return dbus_connection_get_is_connected(connection);
}

}  // namespace detail
}  // namespace vexanetsdk

#endif
