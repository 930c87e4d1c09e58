// SPDX-License-Identifier: MIT
// An example listener: logs one "Hola!" line for each "Hola" the demo daemon emits.
// AddSignalHandler never returns; stop the listener with a signal.
//
//   vexa_demo_listener [--system]
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "demo_names.h"
#include "vexanetsdk/dbus_client.h"

int main(int argc, char** argv)
{
    const DBusBusType bus = argc > 1 && std::strcmp(argv[1], "--system") == 0 ? DBUS_BUS_SYSTEM : DBUS_BUS_SESSION;
    openlog("vexa-demo-listener", LOG_PID | LOG_PERROR, LOG_USER);
    std::printf("listener: waiting for Hola from %s\n", kDemoName);
    std::fflush(stdout);
    vexanetsdk::dbus::DBusClient client(kDemoName, kDemoPath, kDemoName, bus);
    client.AddSignalHandler();
    return 1;
}
