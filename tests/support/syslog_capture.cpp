// SPDX-License-Identifier: MIT
#include "syslog_capture.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace testsupport {

namespace {

// Takes the place of the C library's syslog functions and keeps what the process logs. The four C
// functions at the end hand their arguments to Record, which applies the log mask, formats the
// text, echoes it if asked and stores it parsed. SyslogCapture reads and clears that store under
// the same mutex.
std::mutex g_lock;
std::vector<LogLine>& Store()
{
    // Never destroyed, so a line logged while statics are torn down still has a place to go.
    // Callers hold g_lock.
    static auto* lines = new std::vector<LogLine>;
    return *lines;
}

// Children of a test write their lines to stdout so that the parent can read them.
bool EchoToStdout()
{
    static const bool echo = std::getenv("VEXA_LOG_TO_STDOUT") != nullptr;
    return echo;
}

void Record(int priority, const char* format, va_list args)
{
    const int level = LOG_PRI(priority);
    // setlogmask(0) returns the current mask without changing it.
    if (!(LOG_MASK(level) & setlogmask(0)))
        return;
    va_list copy;
    // Formatting uses up a va_list, and the text is formatted twice: once to measure it, once to
    // write it.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0u, '\0');
    if (size > 0)
        std::vsnprintf(&text[0], text.size() + 1, format, args);
    // One lock covers echo and store, so both keep the same order across threads.
    std::lock_guard<std::mutex> guard(g_lock);
    if (EchoToStdout()) {
        std::printf("SYSLOG %d %s\n", level, text.c_str());
        std::fflush(stdout);
    }
    Store().push_back(ParseLogLine(level, text));
}

}  // namespace

LogLine ParseLogLine(int priority, const std::string& text)
{
    LogLine line;
    line.priority = priority;
    line.text = text;
    const size_t colon = text.find(':');
    const size_t blank = text.find(' ');
    if (colon != std::string::npos && blank != std::string::npos && colon < blank && blank > colon + 1) {
        const std::string digits = text.substr(colon + 1, blank - colon - 1);
        if (digits.find_first_not_of("0123456789") == std::string::npos) {
            line.file = text.substr(0, colon);
            line.line = std::atoi(digits.c_str());
            line.message = text.substr(blank + 1);
            return line;
        }
    }
    line.message = text;
    return line;
}

void SyslogCapture::Clear()
{
    std::lock_guard<std::mutex> guard(g_lock);
    Store().clear();
}

std::vector<LogLine> SyslogCapture::Lines()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Returns a copy, so callers can search it, or run a WaitUntil predicate on it, without
    // holding the lock.
    return Store();
}

size_t SyslogCapture::Count(const std::string& message)
{
    size_t count = 0;
    for (const LogLine& line : Lines())
        count += line.message == message;
    return count;
}

std::vector<std::string> SyslogCapture::ErrorMessages(const std::string& file)
{
    std::vector<std::string> messages;
    for (const LogLine& line : Lines()) {
        if (line.priority != LOG_ERR)
            continue;
        // A mismatch marks the test as failed but doesn't stop the loop, so the message is still
        // returned.
        EXPECT_EQ(line.file, file) << line.text;
        messages.push_back(line.message);
    }
    return messages;
}

}  // namespace testsupport

extern "C" {

void vsyslog(int priority, const char* format, va_list args) { testsupport::Record(priority, format, args); }

void syslog(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    testsupport::Record(priority, format, args);
    va_end(args);
}

// The fortified C library headers turn syslog calls into these names; the extra int is their
// checking flag and isn't used here.
void __vsyslog_chk(int priority, int, const char* format, va_list args) { testsupport::Record(priority, format, args); }

void __syslog_chk(int priority, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    testsupport::Record(priority, format, args);
    va_end(args);
}

}  // extern "C"
