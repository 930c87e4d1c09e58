// SPDX-License-Identifier: MIT
// Reading the SDK stand-in's record from tests.
#ifndef VEXA_TEST_STUB_HELPERS_H
#define VEXA_TEST_STUB_HELPERS_H

#include <cstdio>
#include <string>
#include <vector>

#include "vexasdk_stub_control.h"

inline std::vector<std::string> StubCalls()
{
    std::vector<std::string> calls;
    char buf[8192];
    for (size_t i = 0; vexastub_call_text(i, buf, sizeof buf) == 0; ++i)
        calls.push_back(buf);
    return calls;
}

// A pointer as the stand-in records it.
inline std::string StubPtr(const void* pointer)
{
    if (!pointer)
        return "NULL";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", pointer);
    return buf;
}

#endif
