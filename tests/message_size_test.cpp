// SPDX-License-Identifier: MIT
// The size count of a call being built, on the library's own objects, without a bus:
// whenever every Append was taken, the call as marshalled is within the protocol's
// 128 MiB limit, whose excess makes the bus daemon drop the sender's connection. Each
// case fills the call with up to 255 strings until the count refuses even an empty one.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "dbus_client_internal.h"

using vexanetsdk::detail::AppendResult;
using vexanetsdk::detail::AppendString;
using vexanetsdk::detail::NewMethodCall;

namespace {

constexpr size_t kLimit = DBUS_MAXIMUM_MESSAGE_LENGTH;
constexpr size_t kMostArguments = 255;  // a signature holds no more

// A string of any length up to the limit, without a copy: the tail of one buffer.
class Strings {
public:
    Strings() : m_bytes(kLimit, 'x') {}
    const char* OfLength(size_t length) const { return m_bytes.c_str() + (kLimit - length); }

private:
    std::string m_bytes;
};

struct FillCase {
    const char* label;
    size_t leading;        // strings appended first,
    size_t leadingLength;  // each of this length
};

struct Filled {
    DBusMessage* call = nullptr;
    size_t arguments = 0;
    bool full = false;  // the count refused an empty string
};

// Appends the leading strings, then the longest string the count takes, halving the
// length after each refusal, until it refuses an empty one or the call has 255.
Filled Fill(const Strings& strings, const FillCase& c)
{
    Filled filled;
    filled.call = NewMethodCall("org.example.Peer", "/org/example/Peer", "org.example.Peer", "Echo");
    if (!filled.call)
        return filled;
    for (; filled.arguments < c.leading; ++filled.arguments)
        if (AppendString(filled.call, strings.OfLength(c.leadingLength)) != AppendResult::kAppended)
            return filled;
    size_t length = kLimit;
    while (filled.arguments < kMostArguments) {
        const AppendResult result = AppendString(filled.call, strings.OfLength(length));
        if (result == AppendResult::kAppended) {
            ++filled.arguments;
        } else if (result == AppendResult::kNoMemory) {
            return filled;
        } else if (length == 0) {
            filled.full = true;
            return filled;
        } else {
            length /= 2;
        }
    }
    return filled;
}

TEST(MessageSize, ACallFilledToTheCountsLimitMarshalsWithinTheProtocolsLimit)
{
    const FillCase cases[] = {
        {"halving lengths only", 0, 0},
        {"220 empty strings first", 220, 0},
        {"200 strings of 3 bytes first", 200, 3},
        {"100 strings of 1 KiB first", 100, 1024},
    };
    const Strings strings;
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.label);
        Filled filled = Fill(strings, c);
        ASSERT_NE(filled.call, nullptr);
        EXPECT_GE(filled.arguments, c.leading) << "a leading string was refused";
        dbus_message_set_serial(filled.call, 1);  // the wire form has no serial 0
        char* blob = nullptr;
        int length = 0;
        ASSERT_TRUE(dbus_message_marshal(filled.call, &blob, &length));
        EXPECT_LE(static_cast<size_t>(length), kLimit)
            << filled.arguments << " arguments, " << static_cast<size_t>(length) - kLimit << " bytes over";
        // The call was filled: what the count left is small beside the limit.
        EXPECT_TRUE(filled.full || filled.arguments == kMostArguments);
        EXPECT_GT(static_cast<size_t>(length), kLimit - 1024 * 1024);
        dbus_free(blob);
        dbus_message_unref(filled.call);
    }
}

}  // namespace
