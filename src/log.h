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
// The base name is worked out at compile time.
#define VEXA_LOG(priority, format, ...)                                                        \
    do {                                                                                       \
        static constexpr const char* vexa_log_file = ::vexanetsdk::detail::BaseName(__FILE__); \
        syslog((priority), "%s:%d " format, vexa_log_file, __LINE__, ##__VA_ARGS__);           \
    } while (0)

#endif
