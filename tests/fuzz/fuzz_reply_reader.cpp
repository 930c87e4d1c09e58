// SPDX-License-Identifier: MIT
// Replies read from any message that libdbus accepts off the wire: the readers
// never crash, and change their output only when they succeed.
#include <dbus/dbus.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbus_client_internal.h"

using namespace vexanetsdk::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* message = dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &error);
    dbus_error_free(&error);
    if (!message)
        return 0;

    std::string value = "untouched";
    if (ReadStringReply(message, value) != 0 && value != "untouched")
        std::abort();
    std::vector<std::string> list = {"untouched"};
    if (ReadStringListReply(message, list) != 0 && (list.size() != 1 || list[0] != "untouched"))
        std::abort();
    dbus_message_unref(message);
    return 0;
}
