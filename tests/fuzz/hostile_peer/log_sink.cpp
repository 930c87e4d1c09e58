// SPDX-License-Identifier: MIT
#include "log_sink.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace hostile {

namespace {

// Replaces the C library's syslog functions, the fortified _chk forms among them, with ones that
// write to a descriptor of the program's own. Each one formats its arguments through Format, which
// passes the text to WriteToSink; until SetLogSink stores a descriptor, g_sink is -1 and lines are
// dropped.
std::atomic<int> g_sink{-1};

void Format(const char* format, va_list args)
{
    char line[4200];
    std::vsnprintf(line, sizeof line, format, args);
    WriteToSink(line);
}

}  // namespace

void SetLogSink(int fd) { g_sink = fd; }

void WriteToSink(const char* text)
{
    const int fd = g_sink;
    if (fd < 0)
        return;
    char line[4300];
    const int length = std::snprintf(line, sizeof line, "%s\n", text);
    // snprintf returns the length it wanted, so the count is capped at 4299; text from Format is
    // at most 4199 and fits.
    if (length > 0 && write(fd, line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1) < 0)
        _exit(3);  // the fuzzer has gone
}

}  // namespace hostile

extern "C" {
void vsyslog(int, const char* format, va_list args) { hostile::Format(format, args); }
void __vsyslog_chk(int, int, const char* format, va_list args) { hostile::Format(format, args); }
void syslog(int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    hostile::Format(format, args);
    va_end(args);
}
void __syslog_chk(int, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    hostile::Format(format, args);
    va_end(args);
}
}
