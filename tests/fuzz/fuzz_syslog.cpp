// SPDX-License-Identifier: MIT
// Fuzz targets format every log line, as syslog would, and then drop it.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>

namespace {
void Format(const char* format, va_list args)
{
    char line[4096];
    std::vsnprintf(line, sizeof line, format, args);
}
}  // namespace

extern "C" {
void vsyslog(int, const char* format, va_list args) { Format(format, args); }
void __vsyslog_chk(int, int, const char* format, va_list args) { Format(format, args); }
void syslog(int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Format(format, args);
    va_end(args);
}
void __syslog_chk(int, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Format(format, args);
    va_end(args);
}
}
