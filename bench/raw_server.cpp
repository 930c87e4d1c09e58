// SPDX-License-Identifier: MIT
// The benchmarks' service written directly with libdbus: the baseline for the
// library's client (same server) and for DBusServer's dispatch. Besides the service
// of bench_service.xml it answers "Late" (s delay in ms -> s) after the delay, serving
// other calls meanwhile, and "ListOf" (s count -> as) with that many 7-character strings
// (12 bytes each on the wire).
//   bench_raw_server <bus name> [<extra names to own>]
#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_names.h"

using Clock = std::chrono::steady_clock;

// Cleared by "Quit" inside Handle; main sees it only after the current pass, when the answer to
// "Quit" is already queued.
static bool g_running = true;

// Answers of "Late" calls, each sent once its time has come.
struct LateAnswer {
    // On the steady clock, so a change of the wall clock neither delays nor hastens an answer.
    Clock::time_point due;
    // An owned reference: Handle hands it over, and main drops it after sending.
    DBusMessage* reply;
};
// Kept in order of arrival, not of due time, so main scans the whole list. It needs no lock,
// because Handle runs on main's thread, inside the dispatch.
static std::vector<LateAnswer> g_late;

static void AppendStrings(DBusMessage* reply, const std::vector<std::string>& names)
{
    std::vector<const char*> pointers;
    for (const std::string& name : names)
        pointers.push_back(name.c_str());
    // libdbus takes the address of a pointer to the first element, hence the extra variable. It
    // copies the strings into the message, so the pointers need to last only for this call.
    const char** array = pointers.data();
    dbus_message_append_args(reply, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &array, static_cast<int>(pointers.size()),
                             DBUS_TYPE_INVALID);
}

static const char* StringArgument(DBusMessage* message)
{
    // Stays "0" when the first argument is not a string, which the callers turn into a count or
    // delay of zero. Otherwise the result points into the message and must not outlive it.
    const char* text = "0";
    dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    return text;
}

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
        // Built on the first call and kept, so later calls spend their time on the message and not
        // on making strings.
        static std::vector<std::string> names;
        if (names.empty())
            for (int i = 0; i < kListLength; ++i)
                names.push_back("name-" + std::to_string(i));
        AppendStrings(reply, names);
    } else if (dbus_message_is_method_call(message, kBenchInterface, "ListOf")) {
        std::vector<std::string> names;
        const int count = std::atoi(StringArgument(message));
        for (int i = 0; i < count; ++i) {
            char name[8];
            // An x, six digits and the terminator fill the 8 bytes exactly. The remainder holds
            // the number to six digits: 42 gives x000042, and 1000042 gives x000042 again.
            std::snprintf(name, sizeof name, "x%06d", i % 1000000);
            names.emplace_back(name);
        }
        AppendStrings(reply, names);
    } else if (dbus_message_is_method_call(message, kBenchInterface, "Late")) {
        const char* text = "late";
        dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        // The reference to the reply passes to g_late, so this branch returns before the common
        // send and unref below.
        g_late.push_back({Clock::now() + std::chrono::milliseconds(std::atoi(StringArgument(message))), reply});
        return DBUS_HANDLER_RESULT_HANDLED;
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
    // A private connection, because main closes it itself at the end, which libdbus forbids for a
    // shared one.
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
    // Asked for last, so whoever sees this name on the bus also finds the extra names requested
    // and the object registered. Without queueing, a name already taken ends the server at once.
    if (dbus_bus_request_name(connection, argv[1], DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "raw server: cannot own %s\n", argv[1]);
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    while (g_running) {
        // Sleeps until a message comes or the next late answer is due.
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (const LateAnswer& late : g_late) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(late.due - now).count();
            // The smallest time left wins, and -1 means no limit yet: with 40 ms and 15 ms left,
            // it goes from -1 to 40 to 15. An overdue answer gives 0. Rounding up avoids spinning
            // with a timeout of 0 during the last fraction of a millisecond.
            timeout = std::max(0, timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left)));
        }
        if (!dbus_connection_read_write_dispatch(connection, timeout))
            break;
        const Clock::time_point after = Clock::now();
        for (auto late = g_late.begin(); late != g_late.end();) {
            if (late->due > after) {
                ++late;
                continue;
            }
            dbus_connection_send(connection, late->reply, nullptr);
            dbus_message_unref(late->reply);
            late = g_late.erase(late);
        }
    }
    // Sending only queues a message; the flush gets the answer to "Quit" onto the socket before
    // the connection closes.
    dbus_connection_flush(connection);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return 0;
}
