// SPDX-License-Identifier: MIT
#include "error_number.h"

#include <sstream>

namespace vexanetsdk {
namespace detail {

int ErrorNumberFromName(const char* name)
{
    int number = 1;
    if (!name)
        return number;
    std::stringstream stream(std::ios::in | std::ios::out);
    // A stream that runs out of memory only sets badbit, and the name would read as
    // one without digits: the std::bad_alloc passes on to the caller instead.
    stream.exceptions(std::ios::badbit);
    stream << name;
    while (stream.good()) {
        const int next = stream.peek();
        if (next >= '0' && next <= '9') {
            stream >> number;  // on overflow the stream stores INT_MAX
            break;
        }
        stream.get();
    }
    return number > 0 ? number : 1;
}

}  // namespace detail
}  // namespace vexanetsdk
