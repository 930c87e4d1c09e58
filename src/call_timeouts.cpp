// SPDX-License-Identifier: MIT
#include "call_timeouts.h"

#include <glib.h>

#include <mutex>

#include "waiting_calls.h"

namespace vexanetsdk {
namespace detail {

namespace {

// What the library knows of one time-out, kept as the time-out's data: the call whose it
// is, or the source that arms it on the default context (null while it is disabled).
// Allocated with GLib, which ends the process when memory runs out, as dbus-glib's own
// functions do: libdbus takes a failed addition for a failed send, and dbus-glib ends the
// process on that. Freed by whichever of libdbus's removal and the source's end comes last.
struct TimeoutEntry {
    DBusTimeout* timeout;
    WaitingCall* call;
    GSource* source;
    int references;
};

// Held for no call into libdbus: libdbus calls in here with a connection's lock held.
std::mutex g_mutex;
thread_local WaitingCall* t_claimant = nullptr;
thread_local bool t_claimed = false;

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
    auto* entry = g_new0(TimeoutEntry, 1);
    entry->timeout = timeout;
    entry->references = 1;
    const std::lock_guard<std::mutex> hold(g_mutex);
    if (t_claimant) {
        entry->call = t_claimant;
        t_claimant->timeoutEntry = entry;
        t_claimant = nullptr;
        t_claimed = true;
    } else if (dbus_timeout_get_enabled(timeout)) {
        Arm(entry);
    }
    dbus_timeout_set_data(timeout, entry, nullptr);
    return TRUE;
}

void RemoveTimeout(DBusTimeout* timeout, void*)
{
    const std::lock_guard<std::mutex> hold(g_mutex);
    auto* entry = static_cast<TimeoutEntry*>(dbus_timeout_get_data(timeout));
    if (!entry)
        return;
    dbus_timeout_set_data(timeout, nullptr, nullptr);
    if (entry->call) {
        entry->call->timeoutEntry = nullptr;
        MarkAnswerQueued(entry->call);
    }
    Disarm(entry);
    Release(entry);
}

void ToggleTimeout(DBusTimeout* timeout, void*)
{
    const std::lock_guard<std::mutex> hold(g_mutex);
    auto* entry = static_cast<TimeoutEntry*>(dbus_timeout_get_data(timeout));
    if (!entry || entry->call)
        return;
    if (!dbus_timeout_get_enabled(timeout))
        Disarm(entry);
    else if (!entry->source)
        Arm(entry);
}

dbus_int32_t g_ownedSlot = -1;
int g_owned = 1;  // the slot's value: the address is all that counts

}  // namespace

bool OwnTimeoutsOf(DBusConnection* connection)
{
    if (g_ownedSlot < 0 && !dbus_connection_allocate_data_slot(&g_ownedSlot))
        return false;
    if (dbus_connection_get_data(connection, g_ownedSlot))
        return true;
    if (!dbus_connection_set_timeout_functions(connection, AddTimeout, RemoveTimeout, ToggleTimeout, nullptr, nullptr))
        return false;
    return dbus_connection_set_data(connection, g_ownedSlot, &g_owned, nullptr);
}

CallTimeoutClaim::CallTimeoutClaim(WaitingCall* call) : m_call(call)
{
    t_claimant = call;
    t_claimed = false;
}

CallTimeoutClaim::~CallTimeoutClaim() { t_claimant = nullptr; }

bool CallTimeoutClaim::Claimed() const { return t_claimed; }

void ForgetCallTimeout(WaitingCall* call)
{
    const std::lock_guard<std::mutex> hold(g_mutex);
    if (call->timeoutEntry)
        static_cast<TimeoutEntry*>(call->timeoutEntry)->call = nullptr;
    call->timeoutEntry = nullptr;
}

}  // namespace detail
}  // namespace vexanetsdk
