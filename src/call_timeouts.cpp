// SPDX-License-Identifier: MIT
#include "call_timeouts.h"

#include <glib.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "thread_state.h"
#include "waiting_calls.h"

namespace vexanetsdk {
namespace detail {

namespace {

// What the library knows of a time-out that is not a call's of its own, kept as the
// time-out's data: the source that arms it on the default context (null while it is
// disabled). Allocated with GLib, which ends the process when memory runs out, as
// dbus-glib's own functions do: libdbus takes a failed addition for a failed send, and
// dbus-glib ends the process on that. Freed by whichever of libdbus's removal and the
// source's end comes last. A call's own time-out has the call as its data, and needs no
// lock: libdbus adds, removes and cancels it under the connection's lock, and the call
// outlives it (its wait ends with the cancel, or after the removal).
struct TimeoutEntry {
    DBusTimeout* timeout;
    GSource* source;
    int references;
};

// The data of a time-out: a TimeoutEntry's address plus one (entries are aligned, so the
// lowest bit tells), or a WaitingCall's.
void* TagOfEntry(TimeoutEntry* entry) { return reinterpret_cast<char*>(entry) + 1; }
TimeoutEntry* EntryOf(void* data)
{
    if ((reinterpret_cast<uintptr_t>(data) & 1) == 0)
        return nullptr;
    return reinterpret_cast<TimeoutEntry*>(static_cast<char*>(data) - 1);
}

// Held for no call into libdbus: libdbus calls in here with a connection's lock held.
std::mutex g_mutex;
VEXA_THREAD_LOCAL WaitingCall* t_claimant = nullptr;

// Without g_mutex: GLib releases the source's reference from g_source_destroy, which the
// holder of g_mutex calls.
void Release(TimeoutEntry* entry)
{
    if (g_atomic_int_dec_and_test(&entry->references))
        g_free(entry);
}

void ReleaseFromSource(gpointer data) { Release(static_cast<TimeoutEntry*>(data)); }

// A time-out armed on the default context fires there until libdbus removes it. Whether it
// is still armed is asked under the lock; the handling itself runs without it, as libdbus
// takes the connection's lock and may call back in here.
gboolean Fire(gpointer data)
{
    auto* entry = static_cast<TimeoutEntry*>(data);
    DBusTimeout* timeout = nullptr;
    {
        const std::lock_guard<std::mutex> hold(g_mutex);
        if (entry->source != g_main_current_source())
            return G_SOURCE_REMOVE;
        timeout = entry->timeout;
    }
    dbus_timeout_handle(timeout);
    return G_SOURCE_CONTINUE;
}

// With g_mutex held.
void Arm(TimeoutEntry* entry)
{
    entry->source = g_timeout_source_new(static_cast<guint>(dbus_timeout_get_interval(entry->timeout)));
    g_atomic_int_inc(&entry->references);
    g_source_set_callback(entry->source, Fire, entry, ReleaseFromSource);
    g_source_attach(entry->source, nullptr);
}

// With g_mutex held. GLib releases the source's reference to the entry once the source
// is not dispatching any more.
void Disarm(TimeoutEntry* entry)
{
    GSource* source = entry->source;
    if (!source)
        return;
    entry->source = nullptr;
    g_source_destroy(source);
    g_source_unref(source);
}

dbus_bool_t AddTimeout(DBusTimeout* timeout, void*)
{
    if (t_claimant) {
        dbus_timeout_set_data(timeout, t_claimant, nullptr);
        t_claimant->announced = true;
        t_claimant = nullptr;
        return TRUE;
    }
    auto* entry = g_new0(TimeoutEntry, 1);
    entry->timeout = timeout;
    entry->references = 1;
    const std::lock_guard<std::mutex> hold(g_mutex);
    if (dbus_timeout_get_enabled(timeout))
        Arm(entry);
    dbus_timeout_set_data(timeout, TagOfEntry(entry), nullptr);
    return TRUE;
}

void RemoveTimeout(DBusTimeout* timeout, void*)
{
    void* data = dbus_timeout_get_data(timeout);
    if (!data)
        return;
    dbus_timeout_set_data(timeout, nullptr, nullptr);
    TimeoutEntry* entry = EntryOf(data);
    if (!entry) {
        MarkAnswerQueued(static_cast<WaitingCall*>(data));
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(g_mutex);
        Disarm(entry);
    }
    Release(entry);
}

void ToggleTimeout(DBusTimeout* timeout, void*)
{
    const std::lock_guard<std::mutex> hold(g_mutex);
    TimeoutEntry* entry = EntryOf(dbus_timeout_get_data(timeout));
    if (!entry)
        return;
    if (!dbus_timeout_get_enabled(timeout))
        Disarm(entry);
    else if (!entry->source)
        Arm(entry);
}

// libdbus asks for the main loop to be woken whenever it queues a message; dbus-glib's
// function writes the default context's wake-up descriptor each time. A loop that owns the
// context needs it (a worker's read may have taken the bytes its poll waits for); without
// one, the library's own reader dispatches what is queued, and the write is a system call
// per message for nobody.
void WakeLoopIfAny(void*)
{
    GMainContext* context = g_main_context_default();
    if (g_main_context_acquire(context))
        g_main_context_release(context);
    else
        g_main_context_wakeup(context);
}

dbus_int32_t g_ownedSlot = -1;
std::atomic<DBusConnection*> g_lastOwned{nullptr};
int g_owned = 1;  // the slot's value: the address is all that counts

}  // namespace

bool OwnTimeoutsOf(DBusConnection* connection, bool taken)
{
    // The connection of the last call, looked at without libdbus: the library puts its
    // functions on every shared connection as it takes it (taken), asking libdbus, so an
    // address that a freed connection left and a new one took has them too by the time a
    // call is made on it.
    if (!taken && g_lastOwned.load(std::memory_order_relaxed) == connection)
        return true;
    if (g_ownedSlot < 0 && !dbus_connection_allocate_data_slot(&g_ownedSlot))
        return false;
    if (!dbus_connection_get_data(connection, g_ownedSlot)) {
        if (!dbus_connection_set_timeout_functions(connection, AddTimeout, RemoveTimeout, ToggleTimeout, nullptr,
                                                   nullptr) ||
            !dbus_connection_set_data(connection, g_ownedSlot, &g_owned, nullptr))
            return false;
        dbus_connection_set_wakeup_main_function(connection, WakeLoopIfAny, nullptr, nullptr);
    }
    g_lastOwned.store(connection, std::memory_order_relaxed);
    return true;
}

CallTimeoutClaim::CallTimeoutClaim(WaitingCall* call) { t_claimant = call; }

CallTimeoutClaim::~CallTimeoutClaim() { t_claimant = nullptr; }

}  // namespace detail
}  // namespace vexanetsdk
