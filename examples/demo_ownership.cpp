// SPDX-License-Identifier: MIT
#include "demo_ownership.h"

#include "vexanetsdk/dbus_client.h"

std::string PrimaryOwner(const char* name, DBusBusType bus)
{
    // The remote object here is the bus daemon itself.
    vexanetsdk::dbus::DBusClient busDaemon(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, bus);
    std::string owner;
    // Order matters: the first failure, such as the error reply for a name without an owner, skips
    // the remaining steps.
    if (busDaemon.NewMessage("GetNameOwner") != 0 || busDaemon.Append(name) != 0 ||
        busDaemon.SendMessage(true, 5000) != 0 || busDaemon.GetReply(owner) != 0)
        return std::string();
    return owner;
}
