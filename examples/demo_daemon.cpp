// SPDX-License-Identifier: MIT
// An example daemon: takes org.example.VexaDemo on the bus, exports one object,
// and serves it until a client calls Quit. It does nothing with the SDK's rights
// at start: the network set-up waits for the first RunHook (demo_network.h).
//
//   vexa_demo_daemon [--system]
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "demo_names.h"
#include "demo_object.h"
#include "demo_ownership.h"
#include "vexanetsdk/dbus_server.h"

int main(int argc, char** argv)
{
    const DBusBusType bus = argc > 1 && std::strcmp(argv[1], "--system") == 0 ? DBUS_BUS_SYSTEM : DBUS_BUS_SESSION;
    // The library writes to the process's log; LOG_PERROR mirrors it on stderr.
    openlog("vexa-demo-daemon", LOG_PID | LOG_PERROR, LOG_DAEMON);

    vexanetsdk::dbus::DBusServer server(kDemoName, kDemoPath, bus);
    GObject* object = NewDemoObject(&server);
    if (!server.Initialize(DemoObjectType(), DemoObjectInfo(), object)) {
        std::fprintf(stderr, "daemon: could not take %s\n", kDemoName);
        g_object_unref(object);
        return 1;
    }
    // Initialize also succeeds with the request queued behind another owner: serve
    // only as the name's primary owner, never in wait to take it over later.
    const std::string owner = PrimaryOwner(kDemoName, bus);
    if (owner != server.GetConnectionName()) {
        std::fprintf(stderr, "daemon: %s is owned by %s, not by this daemon (%s): exiting\n", kDemoName,
                     owner.empty() ? "nobody" : owner.c_str(), server.GetConnectionName());
        g_object_unref(object);
        return 1;
    }
    std::printf("daemon: serving %s at %s as %s\n", kDemoName, kDemoPath, server.GetConnectionName());
    std::fflush(stdout);

    server.StartLoop();

    std::printf("daemon: loop ended, exiting\n");
    g_object_unref(object);
    closelog();
    return 0;
}
