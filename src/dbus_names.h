// SPDX-License-Identifier: MIT
// What libdbus aborts the process on, checked before it sees it, and the message bus
// daemon's own names. libdbus and dbus-glib take an invalid name, path or member for a
// programming error and end the process.
#ifndef VEXANETSDK_SRC_DBUS_NAMES_H
#define VEXANETSDK_SRC_DBUS_NAMES_H

#include <dbus/dbus.h>

#include <string>

namespace vexanetsdk {
namespace detail {

constexpr char kBusDaemonName[] = "org.freedesktop.DBus";
constexpr char kBusDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kBusDaemonInterface[] = "org.freedesktop.DBus";

// A remote object that a method call or a proxy can address.
inline bool IsValidObject(const char* destination, const char* path, const char* interface)
{
    return dbus_validate_bus_name(destination, nullptr) && dbus_validate_path(path, nullptr) &&
           dbus_validate_interface(interface, nullptr);
}

// The same answers as dbus_validate_path, _interface and _member, in fewer instructions:
// the names of every call and signal are checked.
bool IsValidPathInterfaceAndMember(const char* path, const char* interface, const char* member);

inline bool IsValidMethodCall(const char* destination, const char* path, const char* interface, const char* member)
{
    return dbus_validate_bus_name(destination, nullptr) && IsValidPathInterfaceAndMember(path, interface, member);
}

// The same for a signal's names. A server's signals all carry its path and bus name:
// each thread remembers the last pair that passed, and comparing with it costs a
// fraction of checking it again.
bool IsValidSignal(const std::string& path, const std::string& interface, const char* member);

inline bool IsValidPath(const char* path) { return dbus_validate_path(path, nullptr); }

}  // namespace detail
}  // namespace vexanetsdk

#endif
