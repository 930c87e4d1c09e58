// SPDX-License-Identifier: MIT
// The process's own memory figures, for the tests and benchmarks that bound them.
#ifndef VEXA_TEST_PROCESS_MEMORY_H
#define VEXA_TEST_PROCESS_MEMORY_H

#include <cstring>
#include <fstream>
#include <string>

namespace testsupport {

// The figure in KiB of a line of /proc/self/status ("VmRSS:", "VmHWM:"), or -1.
inline long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

}  // namespace testsupport

#endif
