// SPDX-License-Identifier: MIT
#include "stub_state.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef VEXASTUB_DEFAULT_RESULT
#define VEXASTUB_DEFAULT_RESULT 0
#endif

namespace {

// Bounds the memory a long run can use: later calls still get their result and delay, but their
// text is dropped, so the call count stops here.
constexpr size_t kMaxRecordedCalls = 100000;

struct State {
    std::mutex lock;
    int results[VEXASTUB_FUNC_COUNT];
    unsigned delays[VEXASTUB_FUNC_COUNT];
    std::vector<std::string> calls;
    std::set<std::pair<std::string, std::string>> failingOpens;
    std::set<std::string> refusedArgs;
    std::set<int> failingActions;
    // Plug-ins opened and not yet closed, used only as addresses to compare. A reset leaves this
    // set alone, so closing a plug-in opened before the reset still counts as a good close.
    std::set<const QLIBPLUGIN_IMP*> open;
    std::vector<const QLIBPLUGIN_IMP*> closed;
    size_t badCloses = 0;

    // Needs no lock, because the static in TheState is initialised by one thread while others
    // wait.
    State() { ResetLocked(); }
    // The caller holds lock, except during construction.
    void ResetLocked()
    {
        std::fill(std::begin(results), std::end(results), VEXASTUB_DEFAULT_RESULT);
        std::fill(std::begin(delays), std::end(delays), 0u);
        calls.clear();
        failingOpens.clear();
        refusedArgs.clear();
        failingActions.clear();
        closed.clear();
        badCloses = 0;
    }
};

State& TheState()
{
    static State* state = new State;  // never destroyed: calls may come during exit
    return *state;
}

std::atomic<int> g_inFlight{0};
std::atomic<bool> g_recording{true};
std::atomic<int> g_maxInFlight{0};

bool ValidFunc(vexastub_func func) { return func >= 0 && func < VEXASTUB_FUNC_COUNT; }

}  // namespace

StubCall::StubCall(vexastub_func func, const std::string& text)
{
    int now = ++g_inFlight;
    int seen = g_maxInFlight.load();
    // Raises the maximum without a lock. A failed exchange reloads seen: with now 3 and seen 2, if
    // another thread has stored 4 meanwhile, seen becomes 4 and the loop ends without lowering it.
    while (now > seen && !g_maxInFlight.compare_exchange_weak(seen, now)) {
    }
    unsigned delay;
    {
        State& state = TheState();
        std::lock_guard<std::mutex> guard(state.lock);
        if (g_recording && state.calls.size() < kMaxRecordedCalls)
            state.calls.push_back(text);
        // func indexes the tables unchecked here, unlike in the setters, so it must be below
        // VEXASTUB_FUNC_COUNT.
        m_result = state.results[func];
        delay = state.delays[func];
    }
    // Sleeps after the lock is released, so that delayed calls can overlap and other threads can
    // still script or query the state.
    if (delay)
        usleep(delay);
}

StubCall::~StubCall() { --g_inFlight; }

std::string StubArgText(const char* text) { return text ? "\"" + std::string(text) + "\"" : "NULL"; }

std::string StubArgText(const void* pointer)
{
    if (!pointer)
        return "NULL";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", pointer);
    return buf;
}

std::string StubArgText(int value) { return std::to_string(value); }

extern "C" {

void vexastub_reset(void)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.ResetLocked();
    // Restarts from the calls still running rather than from zero: with two in flight, the new
    // maximum starts at 2. The recording switch keeps its setting.
    g_maxInFlight = g_inFlight.load();
}

void vexastub_set_result(vexastub_func func, int result)
{
    if (!ValidFunc(func))
        return;
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.results[func] = result;
}

// Applies to calls that start afterwards; one already sleeping has copied its delay.
void vexastub_set_delay_us(vexastub_func func, unsigned int usec)
{
    if (!ValidFunc(func))
        return;
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.delays[func] = usec;
}

size_t vexastub_call_count(void)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.calls.size();
}

int vexastub_call_text(size_t index, char* buf, size_t size)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (index >= state.calls.size() || !buf || size == 0)
        return -1;
    // Cuts text that does not fit and still returns 0: "abcdef" into a buffer of 4 gives "abc" and
    // the terminator.
    std::snprintf(buf, size, "%s", state.calls[index].c_str());
    return 0;
}

void vexastub_set_recording(int on) { g_recording = on != 0; }

int vexastub_in_flight(void) { return g_inFlight.load(); }
int vexastub_max_in_flight(void) { return g_maxInFlight.load(); }

void vexastub_plugin_fail_open(const char* module, const char* path)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Null is stored as an empty string, the same mapping vexastub_internal_open_fails uses, so
    // the two match each other. Module and path must both match for an open to fail.
    state.failingOpens.emplace(module ? module : "", path ? path : "");
}

void vexastub_plugin_refuse_arg(const char* key)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.refusedArgs.insert(key ? key : "");
}

void vexastub_plugin_fail_action(int action)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.failingActions.insert(action);
}

size_t vexastub_plugin_open_count(void)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.open.size();
}

size_t vexastub_plugin_close_count(void)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.closed.size();
}

const QLIBPLUGIN_IMP* vexastub_plugin_closed(size_t index)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Closed plug-ins are kept in the order they were closed.
    return index < state.closed.size() ? state.closed[index] : nullptr;
}

size_t vexastub_plugin_bad_close_count(void)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.badCloses;
}

bool vexastub_internal_open_fails(const char* module, const char* path)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.failingOpens.count({module ? module : "", path ? path : ""}) > 0;
}

bool vexastub_internal_arg_refused(const char* key)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.refusedArgs.count(key ? key : "") > 0;
}

bool vexastub_internal_action_fails(int action)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.failingActions.count(action) > 0;
}

void vexastub_internal_opened(QLIBPLUGIN_IMP* plugin)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.open.insert(plugin);
}

bool vexastub_internal_closed(QLIBPLUGIN_IMP* plugin)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    // A pointer that was never opened, or was already closed, is not in the set: it counts as a
    // bad close and stays out of the closed list.
    if (!state.open.erase(plugin)) {
        ++state.badCloses;
        return false;
    }
    state.closed.push_back(plugin);
    return true;
}

}  // extern "C"
