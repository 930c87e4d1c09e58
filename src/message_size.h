// Keeps a method call within the protocol's message size limit while arguments are
// appended: a bus daemon drops the whole connection of a sender whose message is over it.
#ifndef VEXANETSDK_SRC_MESSAGE_SIZE_H
#define VEXANETSDK_SRC_MESSAGE_SIZE_H

#include <dbus/dbus.h>

#include <cstddef>

namespace vexanetsdk {
namespace detail {

// Whether an argument whose marshalled body takes at most bodyBytes still fits in
// message; if so, counts those bytes as the message's. False also when libdbus has
// no memory to keep the count.
bool ReserveBodyBytes(DBusMessage* message, size_t bodyBytes);

// The most a string argument of `length` bytes or a boolean takes in a body,
// alignment and its signature character included.
constexpr size_t StringBodyBytes(size_t length) { return length + 16; }
constexpr size_t kBooleanBodyBytes = 16;

}  // namespace detail
}  // namespace vexanetsdk

#endif
