// SPDX-License-Identifier: MIT
// Shared state of the SDK stand-in, kept in libvexacore and used by all three libraries.
#ifndef VEXASTUB_STATE_H
#define VEXASTUB_STATE_H

#include <string>

#include "vexasdk_stub_control.h"

#define VEXASTUB_INTERNAL extern "C" __attribute__((visibility("default")))

// Counts a call in flight for its lifetime, records it, sleeps the scripted
// delay and yields the scripted result.
class StubCall {
public:
    StubCall(vexastub_func func, const std::string& text);
    ~StubCall();
    StubCall(const StubCall&) = delete;
    StubCall& operator=(const StubCall&) = delete;
    int Result() const { return m_result; }

private:
    int m_result;
};

std::string StubArgText(const char* text);
std::string StubArgText(const void* pointer);
std::string StubArgText(int value);

// Plug-in bookkeeping, all under the stand-in's lock.
VEXASTUB_INTERNAL bool vexastub_internal_open_fails(const char* module, const char* path);
VEXASTUB_INTERNAL bool vexastub_internal_arg_refused(const char* key);
VEXASTUB_INTERNAL bool vexastub_internal_action_fails(int action);
VEXASTUB_INTERNAL void vexastub_internal_opened(QLIBPLUGIN_IMP* plugin);
// True when plugin was open; it is then recorded as closed.
VEXASTUB_INTERNAL bool vexastub_internal_closed(QLIBPLUGIN_IMP* plugin);

#endif
