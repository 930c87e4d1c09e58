// SPDX-License-Identifier: MIT
#include "log_text.h"

#include <cstdio>
#include <cstring>

namespace vexanetsdk {
namespace detail {

namespace {

// Length of the valid UTF-8 sequence at text (1 to 4), or 0 when the bytes there are not one.
size_t Utf8SequenceLength(const unsigned char* text)
{
    const unsigned char lead = text[0];
    size_t length = 0;
    unsigned long codePoint = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xc0) != 0x80)  // also stops at the terminating NUL
            return 0;
        codePoint = (codePoint << 6) | (text[i] & 0x3f);
    }
    const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

// C0, DEL and C1 controls, and the characters that make a viewer break the line or
// reorder the text after them: U+2028, U+2029, U+202A to U+202E, U+2066 to U+2069.
bool IsControl(const unsigned char* text, size_t length)
{
    if (length == 1)
        return text[0] < 0x20 || text[0] == 0x7f;
    if (length == 2)
        return text[0] == 0xc2 && text[1] < 0xa0;  // U+0080 to U+009F
    if (length != 3 || text[0] != 0xe2)
        return false;
    if (text[1] == 0x80)
        return text[2] >= 0xa8 && text[2] <= 0xae;
    return text[1] == 0x81 && text[2] >= 0xa6 && text[2] <= 0xa9;
}

char* Escape(char* out, unsigned char byte)
{
    *out++ = '\\';
    switch (byte) {
        case '\n':
            *out++ = 'n';
            return out;
        case '\t':
            *out++ = 't';
            return out;
        case '\r':
            *out++ = 'r';
            return out;
        default:
            static const char kHex[] = "0123456789abcdef";
            *out++ = 'x';
            *out++ = kHex[byte >> 4];
            *out++ = kHex[byte & 0x0f];
            return out;
    }
}

}  // namespace

LogText::LogText(const char* text)
{
    if (!text) {
        std::memcpy(m_text, "(null)", sizeof "(null)");
        return;
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const shownEnd = in + kMaxLoggedBytes;
    char* out = m_text;
    while (*in) {
        const size_t length = Utf8SequenceLength(in);
        if (in + (length ? length : 1) > shownEnd)
            break;  // never half a character
        if (length == 0) {
            out = Escape(out, *in++);
        } else if (IsControl(in, length)) {
            for (size_t i = 0; i < length; ++i)
                out = Escape(out, *in++);
        } else {
            std::memcpy(out, in, length);
            out += length;
            in += length;
        }
    }
    if (*in) {
        const size_t total = static_cast<size_t>(in - reinterpret_cast<const unsigned char*>(text)) +
                             std::strlen(reinterpret_cast<const char*>(in));
        std::snprintf(out, sizeof m_text - static_cast<size_t>(out - m_text), "...(cut, %zu bytes)", total);
        return;
    }
    *out = '\0';
}

}  // namespace detail
}  // namespace vexanetsdk
