// Reply reading of DBusClient, callable on any message without a bus.
#ifndef VEXANETSDK_SRC_DBUS_CLIENT_INTERNAL_H
#define VEXANETSDK_SRC_DBUS_CLIENT_INTERNAL_H

#include <dbus/dbus.h>

#include <string>
#include <vector>

namespace vexanetsdk {
namespace dbus {
namespace detail {

// Each logs its failure and returns -1; the output changes only when it returns 0.
int ReadStringReply(DBusMessage* reply, std::string& value);
int ReadStringListReply(DBusMessage* reply, std::vector<std::string>& values);

// Whether libdbus would take these as a method call's names without aborting.
bool IsValidMethodCall(const char* destination, const char* path, const char* interface, const char* member);

}  // namespace detail
}  // namespace dbus
}  // namespace vexanetsdk

#endif
