// SPDX-License-Identifier: MIT
// What libdbus aborts the process on, checked before it sees it, and the message bus
// daemon's own names. libdbus and dbus-glib take an invalid name, path or member, or
// text that is not UTF-8, for a programming error and end the process.
#ifndef VEXANETSDK_SRC_DBUS_NAMES_H
#define VEXANETSDK_SRC_DBUS_NAMES_H

#include <dbus/dbus.h>

#include <cstddef>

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

inline bool IsValidMethodCall(const char* destination, const char* path, const char* interface, const char* member)
{
    return IsValidObject(destination, path, interface) && dbus_validate_member(member, nullptr);
}

// The same answers as dbus_validate_path, _interface and _member, in fewer instructions:
// the names of every signal the server sends are checked.
bool IsValidSignal(const char* path, const char* interface, const char* member);

inline bool IsValidPath(const char* path) { return dbus_validate_path(path, nullptr); }

inline bool IsUtf8(const char* text) { return dbus_validate_utf8(text, nullptr); }

// dbus_validate_utf8's answer for text of `length` bytes (its strlen), in a fraction of
// its instructions on ASCII: 64 bytes at a time up to the first byte above 0x7F, libdbus's
// own check from there. The fuzz target "utf8" holds it to libdbus's answers.
bool IsUtf8(const char* text, size_t length);

// A message that has been sent is locked: libdbus aborts on changes to it.
inline bool IsSent(DBusMessage* message) { return dbus_message_get_serial(message) != 0; }

}  // namespace detail
}  // namespace vexanetsdk

#endif
