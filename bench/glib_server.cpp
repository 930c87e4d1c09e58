// SPDX-License-Identifier: MIT
// The benchmarks' service written directly with dbus-glib, as the library's server
// does it: the baseline for DBusServer's dispatch.
//   bench_glib_server <bus name>
#include <dbus/dbus-glib.h>

#include <cstdio>

#include "bench_object.h"

namespace {
GMainLoop* g_loop = nullptr;
}

// Runs inside the loop's own dispatch of "Quit", so g_loop is already set; g_main_loop_run returns
// once that dispatch is done.
void QuitBenchServer() { g_main_loop_quit(g_loop); }

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    DBusGConnection* connection = dbus_g_bus_get(DBUS_BUS_SESSION, nullptr);
    if (!connection)
        return 1;
    DBusGProxy* bus =
        dbus_g_proxy_new_for_name(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus");
    // Ties the method table to the GType; dbus-glib looks it up by type, so this has to precede
    // the registration of the object below.
    dbus_g_object_type_install_info(bench_object_get_type(), &dbus_glib_bench_object_object_info);
    guint result = 0;
    if (!dbus_g_proxy_call(bus, "RequestName", nullptr, G_TYPE_STRING, argv[1], G_TYPE_UINT, 0u, G_TYPE_INVALID,
                           G_TYPE_UINT, &result, G_TYPE_INVALID))
        return 1;
    GObject* object = G_OBJECT(g_object_new(bench_object_get_type(), nullptr));
    // A call that arrives between owning the name and this line waits in the connection, since
    // nothing dispatches before the main loop runs.
    dbus_g_connection_register_g_object(connection, kBenchPath, object);
    std::printf("READY\n");
    std::fflush(stdout);
    g_loop = g_main_loop_new(nullptr, FALSE);
    dbus_g_thread_init();
    g_main_loop_run(g_loop);
    g_main_loop_unref(g_loop);
    g_object_unref(object);
    g_object_unref(bus);
    dbus_g_connection_unref(connection);
    return 0;
}
