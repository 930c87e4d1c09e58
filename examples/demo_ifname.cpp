// SPDX-License-Identifier: MIT
#include "demo_ifname.h"

#include <cstring>

namespace {
constexpr std::size_t kMaxInterfaceName = 15;  // IFNAMSIZ less the terminating NUL
}

bool IsInterfaceName(const char* name)
{
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > kMaxInterfaceName || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Bytes from 0x80 are parts of UTF-8 characters, which the kernel accepts.
        if (c <= ' ' || c == 0x7f || c == '/' || c == ':')
            return false;
    }
    return true;
}
