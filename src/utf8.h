// SPDX-License-Identifier: MIT
// Whether text is UTF-8, checked before libdbus sees it: libdbus and dbus-glib end the
// process on a string that is not.
#ifndef VEXANETSDK_SRC_UTF8_H
#define VEXANETSDK_SRC_UTF8_H

#include <dbus/dbus.h>

#include <cstddef>

namespace vexanetsdk {
namespace detail {

inline bool IsUtf8(const char* text) { return dbus_validate_utf8(text, nullptr); }

// dbus_validate_utf8's answer for text of `length` bytes (its strlen), in a fraction of
// its instructions on ASCII: 64 bytes at a time up to the first byte above 0x7F, libdbus's
// own check from there. The fuzz target "utf8" holds it to libdbus's answers.
bool IsUtf8(const char* text, size_t length);

}  // namespace detail
}  // namespace vexanetsdk

#endif
