// Keeps a method call within the protocol's message size limit while arguments are
// appended: a bus daemon drops the whole connection of a sender whose message is over it.
#ifndef VEXANETSDK_SRC_MESSAGE_SIZE_H
#define VEXANETSDK_SRC_MESSAGE_SIZE_H

#include <dbus/dbus.h>

#include <cstddef>

namespace vexanetsdk {
namespace detail {

// Starts the count of a new message at headerBytes, the most its header takes.
// False when libdbus has no memory to keep the count.
bool StartSizeCount(DBusMessage* message, size_t headerBytes);

// Whether an argument whose marshalled body takes at most bodyBytes still fits in
// message; if so, counts those bytes as the message's. False also when libdbus has
// no memory to keep the count. A message whose count was never started is taken to
// have a header of kUncountedHeaderBytes.
bool ReserveBodyBytes(DBusMessage* message, size_t bodyBytes);

// The most a method call's header takes with these names: the fixed part, serial,
// signature and alignment, generously, and each name's field.
size_t MethodCallHeaderBytes(const char* destination, const char* path, const char* interface, const char* member);
constexpr size_t kUncountedHeaderBytes = 65536;

// The most a string argument of `length` bytes or a boolean takes in a body,
// alignment and its signature character included.
constexpr size_t StringBodyBytes(size_t length) { return length + 16; }
constexpr size_t kBooleanBodyBytes = 16;

}  // namespace detail
}  // namespace vexanetsdk

#endif
