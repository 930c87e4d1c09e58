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
