// SPDX-License-Identifier: MIT
// The error number read from an arbitrary error name: always positive, and the
// first run of digits when it reads as a positive int.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "error_number.h"

namespace {

// The same rule written plainly: the first run of digits, 1 when none or zero,
// INT_MAX when it does not fit.
int Expected(const char* name)
{
    const char* p = name;
    while (*p && (*p < '0' || *p > '9'))
        ++p;
    if (!*p)
        return 1;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return value == 0 ? 1 : static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    const int number = vexanetsdk::detail::ErrorNumberFromName(name.c_str());
    if (number < 1 || number != Expected(name.c_str()))
        std::abort();
    return 0;
}
