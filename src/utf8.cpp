// SPDX-License-Identifier: MIT
#include "utf8.h"

#include <dbus/dbus.h>

#include <cstdint>
#include <cstring>

namespace vexanetsdk {
namespace detail {

namespace {

// How many bytes of text[0, length) come before the first one above 0x7F. 64 bytes at a
// time, as four 16-byte vectors (GCC and clang lower them to the target's vector unit, or
// to words where it has none): a string argument can take up to 128 MiB, and the check
// is on every one.
size_t AsciiPrefixLength(const char* text, size_t length)
{
    using Word = std::uint64_t;
    using Block = Word __attribute__((vector_size(16)));
    constexpr Word kHighBits = 0x8080808080808080ULL;
    constexpr size_t kStep = 4 * sizeof(Block);
    const size_t blocksEnd = length - length % kStep;
    size_t done = 0;
    for (; done != blocksEnd; done += kStep) {
        Block a;
        Block b;
        Block c;
        Block d;
        std::memcpy(&a, text + done, sizeof a);
        std::memcpy(&b, text + done + sizeof a, sizeof b);
        std::memcpy(&c, text + done + 2 * sizeof a, sizeof c);
        std::memcpy(&d, text + done + 3 * sizeof a, sizeof d);
        const Block any = (a | b) | (c | d);
        if ((any[0] | any[1]) & kHighBits)
            break;
    }
    while (done < length && static_cast<unsigned char>(text[done]) < 0x80)
        ++done;
    return done;
}

}  // namespace

bool IsUtf8(const char* text, size_t length)
{
    // ASCII is UTF-8, and the first byte above 0x7F after it starts a sequence.
    const size_t ascii = AsciiPrefixLength(text, length);
    return ascii == length || dbus_validate_utf8(text + ascii, nullptr);
}

}  // namespace detail
}  // namespace vexanetsdk
