// SPDX-License-Identifier: MIT
// An example daemon: takes org.example.VexaDemo on the bus, exports one object,
// and serves it until a client calls Quit.
//
//   vexa_demo_daemon [--system]
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "demo_names.h"
#include "demo_object.h"
#include "vexanetsdk/dbus_server.h"
#include "vexanetsdk/sdk_s.h"

using vexanetsdk::sdk_s;

// A few SDK calls from several threads at once: the wrappers run them one at a time.
static void PrepareNetwork()
{
    std::vector<std::thread> threads;
    threads.emplace_back([] { sdk_s::QLIBNetIfLinkUpEvent_S("eth0"); });
    threads.emplace_back([] { sdk_s::VEXANetDNSUpdate_S(); });
    threads.emplace_back([] { sdk_s::NetRoutetableHandler_S(1, "default via 192.0.2.1"); });
    threads.emplace_back([] { sdk_s::QLIBCExec_S("ip", "link", "set", "eth0", "up"); });
    for (std::thread& thread : threads)
        thread.join();
}

int main(int argc, char** argv)
{
    const DBusBusType bus = argc > 1 && std::strcmp(argv[1], "--system") == 0 ? DBUS_BUS_SYSTEM : DBUS_BUS_SESSION;
    // The library writes to the process's log; LOG_PERROR mirrors it on stderr.
    openlog("vexa-demo-daemon", LOG_PID | LOG_PERROR, LOG_DAEMON);

    PrepareNetwork();

    vexanetsdk::dbus::DBusServer server(kDemoName, kDemoPath, bus);
    GObject* object = NewDemoObject(&server);
    if (!server.Initialize(DemoObjectType(), DemoObjectInfo(), object)) {
        std::fprintf(stderr, "daemon: could not take %s\n", kDemoName);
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
