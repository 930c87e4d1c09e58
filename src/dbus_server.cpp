// SPDX-License-Identifier: MIT
#include "vexanetsdk/dbus_server.h"

#include <dbus/dbus-glib-lowlevel.h>
#include <unistd.h>

#include <cstring>

#include "connection_life.h"
#include "dbus_glib_lock.h"
#include "dbus_names.h"
#include "log.h"
#include "log_text.h"
#include "message_size.h"
#include "object_export.h"
#include "utf8.h"
#include "waiting_calls.h"

namespace vexanetsdk {
namespace dbus {

namespace {

struct QuitCheck {
    GMainLoop** slot;
    GMainLoop* loop;
    GSource* source;  // the check's own source, until it has run
};

gboolean QuitIfAlreadyQuit(gpointer data)
{
    QuitCheck* check = static_cast<QuitCheck*>(data);
    if (g_atomic_pointer_get(check->slot) != check->loop)
        g_main_loop_quit(check->loop);
    // The loop owns the default context now: waiting calls leave their reading to it.
    detail::WakeWaitingCalls();
    // A finished source stays on the context's list, walked in every iteration, for
    // as long as someone holds a reference to it. GLib holds one during this call.
    g_source_unref(check->source);
    check->source = nullptr;
    return G_SOURCE_REMOVE;
}

DBusGProxy* NewBusDaemonProxy(DBusGConnection* connection)
{
    return dbus_g_proxy_new_for_name(connection, detail::kBusDaemonName, detail::kBusDaemonPath,
                                     detail::kBusDaemonInterface);
}

// Once the bus is back after the connection was lost, or is there for a server built while
// it was not (a daemon its supervisor restarted during the outage): the live connection,
// and the bus daemon's proxy on it.
void TakeLiveConnectionAndProxy(DBusGConnection*& connection, DBusGProxy*& busProxy, DBusBusType type)
{
    if (!connection) {
        detail::DBusGlibLock lock;
        connection = detail::GetSharedBus(type);
        if (connection)
            busProxy = NewBusDaemonProxy(connection);
        return;
    }
    if (!detail::TakeLiveConnection(connection, type))
        return;
    detail::DBusGlibLock lock;
    if (busProxy)
        g_object_unref(busProxy);
    busProxy = NewBusDaemonProxy(connection);
}

// libdbus ends the process with _exit(1) when a main loop dispatches the loss of its shared
// bus connection. A connection lost while no loop ran has had that message taken off its
// queue (see connection_life.h), and a loop on it would run on, serving nothing: the
// process ends the same way, without atexit handlers or static destructors, which would
// run while the daemon's other threads still use what they tear down.
void ExitIfLost(DBusGConnection* connection)
{
    if (connection && !dbus_connection_get_is_connected(dbus_g_connection_get_connection(connection)))
        _exit(1);
}

}  // namespace

DBusServer::DBusServer(const char* name, const char* path, DBusBusType type)
    : m_loop(nullptr),
      m_busProxy(nullptr),
      m_connection(nullptr),
      m_busType(type),
      m_name(name),
      m_path(path),
      m_signal(nullptr),
      m_initialized(false)
{
    detail::DBusGlibLock lock;
    m_connection = detail::GetSharedBus(m_busType);
    if (m_connection)
        m_busProxy = NewBusDaemonProxy(m_connection);
}

DBusServer::~DBusServer()
{
    dbus_clear_message(&m_signal);
    detail::DBusGlibLock lock;
    if (m_busProxy)
        g_object_unref(m_busProxy);
    if (m_connection)
        dbus_g_connection_unref(m_connection);
}

bool DBusServer::Initialize(GType type, const DBusGObjectInfo* info, GObject* object)
{
    using detail::LogText;
    // Held throughout, so that no other export of the library takes the path between
    // the check and the export.
    detail::DBusGlibLock lock;
    dbus_g_object_type_install_info(type, info);
    TakeLiveConnectionAndProxy(m_connection, m_busProxy, m_busType);

    // libdbus aborts the process when asked to export at an invalid path.
    if (!detail::IsValidPath(m_path.c_str())) {
        VEXA_LOG(LOG_ERR, "Invalid object path %s", LogText(m_path.c_str()).c_str());
        return false;
    }
    if (!m_busProxy) {
        VEXA_LOG(LOG_ERR, "Failed to acquire %s", LogText(m_name.c_str()).c_str());
        return false;
    }
    // dbus-glib aborts the process when the path is in use, and crashes reading the
    // path's user data as its own when plain libdbus registered it. The reservation
    // keeps the path taken until the export, also while the bus answers.
    detail::PathReservation reservation(m_connection, m_path.c_str(), object);
    switch (reservation.State()) {
        case detail::PathState::kFree:
            break;
        case detail::PathState::kInUse:
            VEXA_LOG(LOG_ERR, "Failed to export object at %s: the path is in use", LogText(m_path.c_str()).c_str());
            return false;
        case detail::PathState::kNoMemory:
            VEXA_LOG(LOG_ERR, "Failed to export object at %s: %s", LogText(m_path.c_str()).c_str(),
                     "Not enough memory");
            return false;
    }
    // dbus-glib hands the name to libdbus, which aborts on text that is not UTF-8.
    if (!detail::IsUtf8(m_name.c_str())) {
        VEXA_LOG(LOG_ERR, "Failed to acquire %s: %s", LogText(m_name.c_str()).c_str(), "the name is not valid UTF-8");
        return false;
    }
    GError* error = nullptr;
    guint result = 0;
    const gboolean answered = dbus_g_proxy_call(m_busProxy, "RequestName", &error, G_TYPE_STRING, m_name.c_str(),
                                                G_TYPE_UINT, 0u, G_TYPE_INVALID, G_TYPE_UINT, &result, G_TYPE_INVALID);
    detail::WakeWaitingCalls();  // the blocking call read, maybe past other calls' answers
    if (!answered) {
        if (error) {
            VEXA_LOG(LOG_ERR, "Failed to acquire %s: %s", LogText(m_name.c_str()).c_str(),
                     LogText(error->message).c_str());
            g_error_free(error);
        } else {
            VEXA_LOG(LOG_ERR, "Failed to acquire %s", LogText(m_name.c_str()).c_str());
        }
        return false;
    }
    if (!reservation.ExportObject()) {
        VEXA_LOG(LOG_ERR, "Failed to export object at %s: %s", LogText(m_path.c_str()).c_str(), "Not enough memory");
        return false;
    }
    m_initialized = true;
    return true;
}

void DBusServer::StartLoop()
{
    if (g_atomic_pointer_get(&m_loop))
        return;
    ExitIfLost(m_connection);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // m_loop holds a reference of its own, which QuitLoop takes over: it may still
    // be quitting the loop when the run has already ended. "Is one running?" and
    // "store mine" are one step, so of threads that start together only one runs.
    if (!g_atomic_pointer_compare_and_exchange(&m_loop, nullptr, g_main_loop_ref(loop))) {
        g_main_loop_unref(loop);
        g_main_loop_unref(loop);
        return;
    }
    dbus_g_thread_init();

    // g_main_loop_run forgets a quit that came before it started. The first thing
    // the running loop does is look whether QuitLoop has cleared m_loop meanwhile.
    QuitCheck check = {&m_loop, loop, g_idle_source_new()};
    g_source_set_priority(check.source, G_PRIORITY_HIGH);
    g_source_set_callback(check.source, QuitIfAlreadyQuit, &check, nullptr);
    g_source_attach(check.source, nullptr);
    g_main_loop_run(loop);
    detail::WakeWaitingCalls();  // nobody dispatches for them now
    // A QuitLoop before the first iteration ends the run before the check has run:
    // its source must not outlive this frame, which it points into.
    if (check.source) {
        g_source_destroy(check.source);
        g_source_unref(check.source);
    }

    // Clears m_loop only while it still holds this run's loop.
    if (g_atomic_pointer_compare_and_exchange(&m_loop, loop, nullptr))
        g_main_loop_unref(loop);
    g_main_loop_unref(loop);
}

void DBusServer::QuitLoop()
{
    GMainLoop* loop = static_cast<GMainLoop*>(g_atomic_pointer_exchange(&m_loop, nullptr));
    if (loop) {
        g_main_loop_quit(loop);
        g_main_loop_unref(loop);
    }
}

int DBusServer::NewSignal(const char* name)
{
    if (!name) {
        VEXA_LOG(LOG_ERR, "Method name is null");
        return -1;
    }
    dbus_clear_message(&m_signal);
    // libdbus aborts the process on an invalid path, interface or member, and the bus
    // daemon drops the connection that sends a header over its limit.
    if (detail::IsValidSignal(m_path, m_name, name) &&
        detail::HeaderFits(detail::HeaderFieldsBytes({m_path.size(), m_name.size(), std::strlen(name)})))
        m_signal = dbus_message_new_signal(m_path.c_str(), m_name.c_str(), name);
    if (!m_signal) {
        VEXA_LOG(LOG_ERR, "Failed to create message (%s)", detail::LogText(name).c_str());
        return -1;
    }
    return 0;
}

int DBusServer::SendSignal()
{
    if (!m_connection)
        TakeLiveConnectionAndProxy(m_connection, m_busProxy, m_busType);
    DBusConnection* connection = m_connection ? dbus_g_connection_get_connection(m_connection) : nullptr;
    int result = -1;
    if (connection) {
        bool sent = m_signal && detail::SendAndFlush(connection, m_signal);
        // A signal that found the connection lost was dropped unsent: once the bus is back
        // it goes out on the live connection, so the first signal after a restart is not lost.
        if (m_signal && !sent && !dbus_connection_get_is_connected(connection)) {
            TakeLiveConnectionAndProxy(m_connection, m_busProxy, m_busType);
            DBusConnection* live = dbus_g_connection_get_connection(m_connection);
            // A copy, which takes a serial of the live connection's.
            DBusMessage* copy = live != connection ? dbus_message_copy(m_signal) : nullptr;
            sent = copy && detail::SendAndFlush(live, copy);
            dbus_clear_message(&copy);
        }
        if (sent)
            result = 0;
        else
            VEXA_LOG(LOG_ERR, "Failed to send signal");
    }
    dbus_clear_message(&m_signal);
    return result;
}

bool DBusServer::IsInitialized() const { return m_initialized; }

const char* DBusServer::GetConnectionName() const
{
    return m_connection ? dbus_bus_get_unique_name(dbus_g_connection_get_connection(m_connection)) : nullptr;
}

const char* DBusServer::GetBusName() const { return m_busProxy ? dbus_g_proxy_get_bus_name(m_busProxy) : nullptr; }

const char* DBusServer::GetPath() const { return m_busProxy ? dbus_g_proxy_get_path(m_busProxy) : nullptr; }

const char* DBusServer::GetInterface() const { return m_busProxy ? dbus_g_proxy_get_interface(m_busProxy) : nullptr; }

}  // namespace dbus
}  // namespace vexanetsdk
