// SPDX-License-Identifier: MIT
// The benchmarks' service written directly with libdbus: the baseline for the
// library's client (same server) and for DBusServer's dispatch.
//   bench_raw_server <bus name> [<extra names to own>]
#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_names.h"

static bool g_running = true;

static DBusHandlerResult Handle(DBusConnection* connection, DBusMessage* message, void*)
{
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessage* reply = dbus_message_new_method_return(message);
    if (dbus_message_is_method_call(message, kBenchInterface, "Echo")) {
        dbus_bool_t flag = FALSE;
        const char* text = "";
        dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &flag, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    } else if (dbus_message_is_method_call(message, kBenchInterface, "List")) {
        static std::vector<std::string> names;
        static std::vector<const char*> pointers;
        if (names.empty()) {
            for (int i = 0; i < kListLength; ++i)
                names.push_back("name-" + std::to_string(i));
            for (const std::string& name : names)
                pointers.push_back(name.c_str());
        }
        const char** array = pointers.data();
        dbus_message_append_args(reply, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &array, kListLength, DBUS_TYPE_INVALID);
    } else if (dbus_message_is_method_call(message, kBenchInterface, "Quit")) {
        g_running = false;
    }
    if (!dbus_message_get_no_reply(message))
        dbus_connection_send(connection, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int extra = argc > 2 ? std::atoi(argv[2]) : 0;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!connection) {
        std::fprintf(stderr, "raw server: %s\n", error.message);
        return 1;
    }
    dbus_connection_set_exit_on_disconnect(connection, TRUE);
    for (int i = 0; i < extra; ++i) {
        const std::string name = std::string(argv[1]) + ".Extra" + std::to_string(i);
        dbus_bus_request_name(connection, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr);
    }
    static const DBusObjectPathVTable vtable = {nullptr, Handle, nullptr, nullptr, nullptr, nullptr};
    dbus_connection_register_object_path(connection, kBenchPath, &vtable, nullptr);
    if (dbus_bus_request_name(connection, argv[1], DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "raw server: cannot own %s\n", argv[1]);
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    while (g_running && dbus_connection_read_write_dispatch(connection, -1)) {
    }
    dbus_connection_flush(connection);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return 0;
}
