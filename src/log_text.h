// SPDX-License-Identifier: MIT
// Text from a caller or a peer, made fit for one log line.
#ifndef VEXANETSDK_SRC_LOG_TEXT_H
#define VEXANETSDK_SRC_LOG_TEXT_H

#include <cstddef>

namespace vexanetsdk {
namespace detail {

// Control characters (C0, DEL and C1), the line and paragraph separators, the
// bidirectional controls (U+202A to U+202E, U+2066 to U+2069) and bytes that are not
// valid UTF-8 are written as escapes, byte by byte (\n, \t, \r, \xNN), so the text
// cannot start a line of its own, reorder what a viewer shows or carry raw bytes;
// printable text stays as it is. At most kMaxLoggedBytes of the text are shown, followed
// by "...(cut, <length> bytes)" when there was more: escaped, they fill at most the
// buffer's kMaxLoggedBytes * 4 characters, and the mark its 64 more. Uses no heap, so
// it works while memory is short. A null text reads "(null)".
class LogText {
public:
    static constexpr size_t kMaxLoggedBytes = 1024;

    explicit LogText(const char* text);
    LogText(const LogText&) = delete;
    LogText& operator=(const LogText&) = delete;

    const char* c_str() const { return m_text; }

private:
    char m_text[kMaxLoggedBytes * 4 + 64];  // each byte at most 4 characters, and the mark
};

}  // namespace detail
}  // namespace vexanetsdk

#endif
