// SPDX-License-Identifier: MIT
// The soak's listener: logs "Hola!" (the library's line, on stderr through LOG_PERROR)
// for each Hola of server A. Its loop ends the process with exit code 1 when the bus
// goes; the supervisor starts it again.
#include <syslog.h>

#include "soak_record.h"
#include "vexanetsdk/dbus_client.h"

int main()
{
    openlog("soak-listener", LOG_PID | LOG_PERROR, LOG_USER);
    const std::string name = soak::ServerName("A");
    vexanetsdk::dbus::DBusClient client(name.c_str(), soak::kPath, name.c_str(), DBUS_BUS_SESSION);
    client.AddSignalHandler();
    return 1;
}
