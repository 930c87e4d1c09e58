// SPDX-License-Identifier: MIT
// The benchmarks' service through DBusServer and an exported GObject.
//   bench_library_server [<bus name>]
#include <cstdio>

#include "bench_names.h"
#include "vexanetsdk/dbus_server.h"
// After the library's header, which brings dbus-glib's.
#include "bench_object.h"

namespace {
vexanetsdk::dbus::DBusServer* g_server = nullptr;
}

void QuitBenchServer() { g_server->QuitLoop(); }

int main(int argc, char** argv)
{
    vexanetsdk::dbus::DBusServer server(argc > 1 ? argv[1] : kLibraryServerName, kBenchPath, DBUS_BUS_SESSION);
    g_server = &server;
    GObject* object = G_OBJECT(g_object_new(bench_object_get_type(), nullptr));
    if (!server.Initialize(bench_object_get_type(), &dbus_glib_bench_object_object_info, object))
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);
    server.StartLoop();
    g_object_unref(object);
    return 0;
}
