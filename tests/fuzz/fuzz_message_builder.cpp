// SPDX-License-Identifier: MIT
// Method calls and signals built from arbitrary names and strings: never an abort
// inside libdbus, and whatever is built marshals and reads back the same.
// Input: lines "destination\npath\ninterface\nmember\nstring\nstring...".
#include <dbus/dbus.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dbus_client_internal.h"
#include "vexanetsdk/dbus_server.h"

using namespace vexanetsdk::detail;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Servers here run without a bus: NewSignal needs none.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vexafuzz/bus-socket", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> fields;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    for (std::string field; fields.size() < 12 && std::getline(in, field);)
        fields.push_back(field);
    while (fields.size() < 4)
        fields.emplace_back();

    DBusMessage* call = NewMethodCall(fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), fields[3].c_str());
    if (call) {
        size_t appended = 0;
        for (size_t i = 4; i < fields.size(); ++i)
            appended += AppendString(call, fields[i].c_str()) == AppendResult::kAppended;
        AppendBoolean(call, fields.size() % 2 == 0);
        dbus_message_set_serial(call, 1);  // the wire form has no serial 0
        char* blob = nullptr;
        int length = 0;
        if (!dbus_message_marshal(call, &blob, &length))
            std::abort();
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* back = dbus_message_demarshal(blob, length, &error);
        if (!back || std::strcmp(dbus_message_get_member(back), fields[3].c_str()) != 0)
            std::abort();
        dbus_message_unref(back);
        dbus_free(blob);
        dbus_message_unref(call);
        (void)appended;
    }

    vexanetsdk::dbus::DBusServer server(fields[0].c_str(), fields[1].c_str(), DBUS_BUS_SESSION);
    server.NewSignal(fields[3].c_str());
    server.NewSignal(fields[3].c_str());
    if (server.SendSignal() != -1)
        std::abort();
    return 0;
}
