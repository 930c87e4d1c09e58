// SPDX-License-Identifier: MIT
// The client's UTF-8 check gives dbus_validate_utf8's answer for any bytes, from every
// starting offset within a word: the text runs up to the first NUL after the first byte,
// which chooses the offset.
#include <dbus/dbus.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t offset = data[0] % 8;
    std::string buffer(offset, 'x');
    buffer.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* text = buffer.c_str() + offset;
    const size_t length = std::strlen(text);
    if (vexanetsdk::detail::IsUtf8(text, length) != static_cast<bool>(dbus_validate_utf8(text, nullptr)))
        std::abort();
    return 0;
}
