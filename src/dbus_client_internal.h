// SPDX-License-Identifier: MIT
// DBusClient's building of calls and reading of replies, callable on any message
// without a bus.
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
// the process on invalid names, so they are checked first), when its header would be
// over the protocol's limit, or when memory is short.
DBusMessage* NewMethodCall(const char* destination, const char* path, const char* interface, const char* member);

// What became of an argument to append.
enum class AppendResult {
    kAppended,
    kRefused,   // refused before libdbus saw it (null, non-UTF-8, over the size limit, a
                // 256th argument, call already sent, or no memory to count it); the call is
                // as it was
    kNoMemory,  // libdbus ran out of memory while appending: it leaves the call unfit to send
};

// Appends one argument to message.
AppendResult AppendBoolean(DBusMessage* message, bool value);
AppendResult AppendString(DBusMessage* message, const char* value);

}  // namespace detail
}  // namespace vexanetsdk

#endif
