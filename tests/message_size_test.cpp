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
#include "message_size.h"

using vexanetsdk::detail::AppendBoolean;
using vexanetsdk::detail::AppendResult;
using vexanetsdk::detail::AppendString;
using vexanetsdk::detail::HeaderBytes;
using vexanetsdk::detail::HeaderFieldsBytes;
using vexanetsdk::detail::NewMethodCall;
using vexanetsdk::detail::StringBodyBytes;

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

const char kDestination[] = "org.example.Peer";
const char kInterface[] = "org.example.Peer";
const char kMember[] = "Echo";

// The longest path whose header the estimate takes: its fields at exactly 64 MiB.
size_t LongestPathTaken()
{
    return DBUS_MAXIMUM_ARRAY_LENGTH - HeaderFieldsBytes({kDestination, "", kInterface, kMember});
}

// A path of `length` bytes: "/" and then 'p's.
std::string PathOf(size_t length) { return "/" + std::string(length - 1, 'p'); }

// The header estimate's limit is exact; and the estimate is not too small: a call made
// at it, with the longest sender the bus daemon may add and a signature of the most
// arguments, is a message libdbus reads back.
TEST(MessageSize, AHeaderExactlyAtTheLimitIsTakenAndOneByteMoreIsRefused)
{
    const size_t longest = LongestPathTaken();
    DBusMessage* over = NewMethodCall(kDestination, PathOf(longest + 1).c_str(), kInterface, kMember);
    EXPECT_EQ(over, nullptr) << "a path one byte over the header's limit was taken";
    if (over)
        dbus_message_unref(over);

    DBusMessage* call = NewMethodCall(kDestination, PathOf(longest).c_str(), kInterface, kMember);
    ASSERT_NE(call, nullptr) << "a path exactly at the header's limit was refused";
    for (size_t i = 0; i < kMostArguments; ++i)
        ASSERT_EQ(AppendString(call, ""), AppendResult::kAppended) << "argument " << i;
    const std::string sender = ":" + std::string(DBUS_MAXIMUM_NAME_LENGTH - 3, '1') + ".1";
    ASSERT_TRUE(dbus_message_set_sender(call, sender.c_str()));
    dbus_message_set_serial(call, 1);
    char* blob = nullptr;
    int length = 0;
    ASSERT_TRUE(dbus_message_marshal(call, &blob, &length));
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* read = dbus_message_demarshal(blob, length, &error);
    EXPECT_NE(read, nullptr) << error.message;
    dbus_error_free(&error);
    if (read)
        dbus_message_unref(read);
    dbus_free(blob);
    dbus_message_unref(call);
}

// The body's count is exact: a string that brings the count to 128 MiB is taken, one a
// byte longer is refused, also after a refusal and after other arguments; the call that
// was taken marshals within the protocol's limit.
TEST(MessageSize, ABodyExactlyAtTheLimitIsTakenAndOneByteMoreIsRefused)
{
    const size_t header = HeaderBytes(HeaderFieldsBytes({kDestination, "/a", kInterface, kMember}));
    const Strings strings;
    for (bool withBoolean : {false, true}) {
        SCOPED_TRACE(withBoolean ? "after a boolean" : "the first argument");
        DBusMessage* call = NewMethodCall(kDestination, "/a", kInterface, kMember);
        ASSERT_NE(call, nullptr);
        size_t counted = header;
        if (withBoolean) {
            ASSERT_EQ(AppendBoolean(call, true), AppendResult::kAppended);
            counted += vexanetsdk::detail::kBooleanBodyBytes;
        }
        const size_t longest = kLimit - counted - StringBodyBytes(0);
        EXPECT_EQ(AppendString(call, strings.OfLength(longest + 1)), AppendResult::kRefused);
        ASSERT_EQ(AppendString(call, strings.OfLength(longest)), AppendResult::kAppended);
        EXPECT_EQ(AppendString(call, ""), AppendResult::kRefused) << "the count was at the limit";
        dbus_message_set_serial(call, 1);
        char* blob = nullptr;
        int length = 0;
        ASSERT_TRUE(dbus_message_marshal(call, &blob, &length));
        EXPECT_LE(static_cast<size_t>(length), kLimit);
        dbus_free(blob);
        dbus_message_unref(call);
    }
}

}  // namespace
