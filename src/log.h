// SPDX-License-Identifier: MIT
// The library's one way to write to syslog: every line starts with
// "<source file base name>:<line> ", and the rest of the format is a literal,
// so no string that comes from a caller or a peer is ever read as a format.
#ifndef VEXANETSDK_SRC_LOG_H
#define VEXANETSDK_SRC_LOG_H

#include <syslog.h>

namespace vexanetsdk {
namespace detail {

constexpr const char* BaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

}  // namespace detail
}  // namespace vexanetsdk

// The format is pasted after "%s:%d ", which only compiles for a string literal.
// The prefix is a literal of the base name alone: __FILE__ would put the path the
// file was compiled from into the library, and strip keeps it.
#ifdef __FILE_NAME__
#define VEXA_LOG_FILE_NAME __FILE_NAME__
#else
#define VEXA_LOG_FILE_NAME ::vexanetsdk::detail::BaseName(__FILE__)
#endif
#define VEXA_LOG(priority, format, ...)                                                   \
    do {                                                                                  \
        syslog((priority), "%s:%d " format, VEXA_LOG_FILE_NAME, __LINE__, ##__VA_ARGS__); \
    } while (0)

#endif
