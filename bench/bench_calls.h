// SPDX-License-Identifier: MIT
// Calls to the raw benchmark server that more than one benchmark makes: each written
// directly with libdbus, and the late answer and long list also through DBusClient.
#ifndef VEXA_BENCH_CALLS_H
#define VEXA_BENCH_CALLS_H

#include <dbus/dbus-glib-lowlevel.h>
#include <dbus/dbus.h>

#include <string>
#include <vector>

#include "bench_names.h"
#include "vexanetsdk/dbus_client.h"

// The process's shared connection to the bus, as dbus-glib (and the library) hold it.
inline DBusConnection* RawConnection(DBusBusType bus = DBUS_BUS_SESSION)
{
    static DBusConnection* session = dbus_g_connection_get_connection(dbus_g_bus_get(DBUS_BUS_SESSION, nullptr));
    if (bus == DBUS_BUS_SESSION)
        return session;
    static DBusConnection* system = dbus_g_connection_get_connection(dbus_g_bus_get(DBUS_BUS_SYSTEM, nullptr));
    return system;
}

// A call and its wait, as a client without a main loop writes them with libdbus: it
// dispatches what is queued afterwards, or late answers and signals sent to it pile
// up until libdbus stops reading (the library's SendMessage does the same). Beside a
// running loop (dispatch false) the loop dispatches instead.
inline DBusMessage* RawCall(DBusMessage* call, DBusBusType bus = DBUS_BUS_SESSION, int timeout = -1,
                            bool dispatch = true)
{
    DBusConnection* connection = RawConnection(bus);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, timeout, nullptr);
    while (dispatch && dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS)
        dbus_connection_dispatch(connection);
    return reply;
}

// Reads a reply's first argument, an array of strings, as the raw baselines do.
inline std::vector<std::string> RawStrings(DBusMessage* reply)
{
    std::vector<std::string> names;
    DBusMessageIter iter, element;
    if (reply && dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY) {
        dbus_message_iter_recurse(&iter, &element);
        while (dbus_message_iter_get_arg_type(&element) == DBUS_TYPE_STRING) {
            const char* name;
            dbus_message_iter_get_basic(&element, &name);
            names.emplace_back(name);
            dbus_message_iter_next(&element);
        }
    }
    return names;
}

// The raw server's method with one string argument, on the raw server's name.
inline DBusMessage* RawCallOf(const char* method, const char* argument, DBusBusType bus, int timeout, bool dispatch)
{
    DBusMessage* call = dbus_message_new_method_call(kRawServerName, kBenchPath, kBenchInterface, method);
    dbus_message_append_args(call, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
    DBusMessage* reply = RawCall(call, bus, timeout, dispatch);
    dbus_message_unref(call);
    return reply;
}

// "Late": answered after delayMs; true when the answer came.
inline bool RawLate(const char* delayMs, int timeout, bool dispatch = true)
{
    DBusMessage* reply = RawCallOf("Late", delayMs, DBUS_BUS_SESSION, timeout, dispatch);
    const char* value = nullptr;
    const bool ok = reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID) &&
                    std::string(value) == "late";
    if (reply)
        dbus_message_unref(reply);
    return ok;
}

inline bool ClientLate(vexanetsdk::dbus::DBusClient& client, const char* delayMs, int timeout)
{
    std::string answer;
    return client.NewMessage("Late") == 0 && client.Append(delayMs) == 0 && client.SendMessage(true, timeout) == 0 &&
           client.GetReply(answer) == 0 && answer == "late";
}

// "ListOf": `count` strings of 12 bytes each on the wire, read into strings.
inline bool RawListOf(DBusBusType bus, const char* count, int timeout)
{
    DBusMessage* reply = RawCallOf("ListOf", count, bus, timeout, true);
    const bool ok = RawStrings(reply).size() == std::stoul(count);
    if (reply)
        dbus_message_unref(reply);
    return ok;
}

inline bool ClientListOf(vexanetsdk::dbus::DBusClient& client, const char* count, int timeout)
{
    std::vector<std::string> names;
    return client.NewMessage("ListOf") == 0 && client.Append(count) == 0 && client.SendMessage(true, timeout) == 0 &&
           client.GetReply(names) == 0 && names.size() == std::stoul(count);
}

#endif
