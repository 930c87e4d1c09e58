// SPDX-License-Identifier: MIT
// A message's arguments from the input: none, a method's own, a string, or any
// signature with values for it, nested containers and long strings among them. Only
// what libdbus accepts is appended: strings are made UTF-8, paths and signatures valid.
#ifndef VEXA_FUZZ_HOSTILE_BODY_H
#define VEXA_FUZZ_HOSTILE_BODY_H

#include <dbus/dbus.h>

#include "bytes.h"

namespace hostile {

// The longest string or byte array one argument gets, and what one body may hold of them.
constexpr size_t kLongArgumentBytes = 1 << 20;
constexpr size_t kBodyBytes = 4 << 20;

// False when libdbus refused an argument (no memory): the message is then unfit to send.
bool AppendBody(DBusMessage* message, Bytes& in);

}  // namespace hostile

#endif
