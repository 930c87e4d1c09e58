// SPDX-License-Identifier: MIT
// Sees every syslog line the process writes, with its priority and formatted text.
// The support library defines syslog() and its fortified forms, so the library
// under test calls them instead of the C library's; the process's log mask still applies.
#ifndef VEXA_TEST_SYSLOG_CAPTURE_H
#define VEXA_TEST_SYSLOG_CAPTURE_H

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct LogLine {
    int priority = -1;
    std::string text;     // the whole formatted line
    std::string file;     // before the first ':' of the "file:line " prefix
    int line = -1;        // -1 when the text has no such prefix
    std::string message;  // after the prefix
};

LogLine ParseLogLine(int priority, const std::string& text);

class SyslogCapture {
public:
    static void Clear();
    static std::vector<LogLine> Lines();
    // Lines whose message equals message exactly.
    static size_t Count(const std::string& message);
    // The messages of the failure lines (LOG_ERR), in order; a failure line from
    // another source file than `file` fails the test.
    static std::vector<std::string> ErrorMessages(const std::string& file);
    // Waits until pred(Lines()) holds or the time-out passes; returns whether it held.
    template <typename Pred>
    static bool WaitUntil(Pred pred, std::chrono::milliseconds timeout);
};

}  // namespace testsupport

#include "wait.h"

template <typename Pred>
bool testsupport::SyslogCapture::WaitUntil(Pred pred, std::chrono::milliseconds timeout)
{
    return testsupport::WaitUntil([&] { return pred(Lines()); }, timeout);
}

#endif
