// Reply reading of DBusClient, callable on any message without a bus.
#ifndef VEXANETSDK_SRC_DBUS_CLIENT_INTERNAL_H
#define VEXANETSDK_SRC_DBUS_CLIENT_INTERNAL_H

#include <dbus/dbus.h>

#include <string>
#include <vector>

namespace vexanetsdk {
namespace detail {

// Each logs its failure and returns -1; the output changes only when it returns 0.
int ReadStringReply(DBusMessage* reply, std::string& value);
int ReadStringListReply(DBusMessage* reply, std::vector<std::string>& values);

// A method call with these names, or null when libdbus would refuse them (it aborts
// the process on invalid names, so they are checked first) or memory is short.
DBusMessage* NewMethodCall(const char* destination, const char* path, const char* interface, const char* member);

// Appends one argument; false when libdbus refuses it or would abort on it (a null
// or non-UTF-8 string, a message that has been sent).
bool AppendBoolean(DBusMessage* message, bool value);
bool AppendString(DBusMessage* message, const char* value);

}  // namespace detail
}  // namespace vexanetsdk

#endif
