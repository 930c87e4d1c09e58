// SPDX-License-Identifier: MIT
// Keeps a method call within the protocol's message size limit while arguments are
// appended: a bus daemon drops the whole connection of a sender whose message is over it.
#ifndef VEXANETSDK_SRC_MESSAGE_SIZE_H
#define VEXANETSDK_SRC_MESSAGE_SIZE_H

#include <dbus/dbus.h>

#include <cstddef>
#include <initializer_list>

namespace vexanetsdk {
namespace detail {

// A message that has been sent is locked: libdbus aborts on changes to it.
inline bool IsSent(DBusMessage* message) { return dbus_message_get_serial(message) != 0; }

// Starts the count of a new message at headerBytes, the most its header takes.
// False when libdbus has no memory to keep the count.
bool StartSizeCount(DBusMessage* message, size_t headerBytes);

// Gives copy the count of message, of which it is a copy. False when libdbus has no
// memory to keep the count.
bool CopySizeCount(DBusMessage* message, DBusMessage* copy);

// Whether an argument whose marshalled body takes at most bodyBytes still fits in
// message, without counting it. False also when libdbus has no memory for the count. A
// message whose count was never started is taken to have a header of
// kUncountedHeaderBytes.
bool BodyBytesFit(DBusMessage* message, size_t bodyBytes);

// The same, and if it fits, counts those bytes as the message's; otherwise, or when
// libdbus has no memory to keep the count, the count is as it was.
bool ReserveBodyBytes(DBusMessage* message, size_t bodyBytes);

// The most the array of a header's fields takes with these names, one field each, a
// signature of the most arguments and the sender's name that the bus daemon adds.
size_t HeaderFieldsBytes(std::initializer_list<const char*> names);
// The same, given the names' lengths (at least their strlen).
size_t HeaderFieldsBytes(std::initializer_list<size_t> lengths);

// libdbus marshals a header of any size, but refuses to read one whose fields take more
// than an array may (64 MiB): the bus daemon would drop the sender's connection.
constexpr bool HeaderFits(size_t fieldsBytes) { return fieldsBytes <= DBUS_MAXIMUM_ARRAY_LENGTH; }

// The most a header with those fields takes: its fixed part and the padding after it.
constexpr size_t HeaderBytes(size_t fieldsBytes) { return 16 + fieldsBytes + 8; }
constexpr size_t kUncountedHeaderBytes = 65536;

// Whether message takes one more argument. A signature holds at most 255 type codes:
// libdbus writes a longer one's length into one byte, and the message it sends then
// crashes or stalls the reader.
bool TakesAnotherArgument(DBusMessage* message);

// The most a string argument of `length` bytes or a boolean takes in a body,
// alignment and its signature character included.
constexpr size_t StringBodyBytes(size_t length) { return length + 16; }
constexpr size_t kBooleanBodyBytes = 16;

}  // namespace detail
}  // namespace vexanetsdk

#endif
