// SPDX-License-Identifier: MIT
// Caller or peer text made fit for a log line: whatever the bytes, the result is
// valid UTF-8 without control characters, line separators or bidirectional controls,
// bounded in length, and printable text short enough to show whole comes out unchanged.
#include <dbus/dbus.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log_text.h"

namespace {

bool HasControl(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
            return true;  // U+0080 to U+009F
        if (byte == 0xe2 && i + 2 < text.size()) {
            const unsigned char second = static_cast<unsigned char>(text[i + 1]);
            const unsigned char third = static_cast<unsigned char>(text[i + 2]);
            if ((second == 0x80 && third >= 0xa8 && third <= 0xae) ||
                (second == 0x81 && third >= 0xa6 && third <= 0xa9))
                return true;  // U+2028 to U+202E, U+2066 to U+2069
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const vexanetsdk::detail::LogText logged(input.c_str());
    const std::string output = logged.c_str();
    const size_t shown = std::strlen(input.c_str());
    if (!dbus_validate_utf8(output.c_str(), nullptr) || HasControl(output))
        std::abort();
    if (output.size() > vexanetsdk::detail::LogText::kMaxLoggedBytes * 4 + 40)
        std::abort();
    const bool plain = shown <= vexanetsdk::detail::LogText::kMaxLoggedBytes &&
                       dbus_validate_utf8(input.c_str(), nullptr) && !HasControl(input.c_str());
    if (plain && output != input.c_str())
        std::abort();
    if (shown > vexanetsdk::detail::LogText::kMaxLoggedBytes &&
        output.find("...(cut, " + std::to_string(shown) + " bytes)") == std::string::npos)
        std::abort();
    return 0;
}
