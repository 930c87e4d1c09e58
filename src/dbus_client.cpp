// SPDX-License-Identifier: MIT
#include "vexanetsdk/dbus_client.h"

#include <dbus/dbus-glib-lowlevel.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "connection_life.h"
#include "dbus_client_internal.h"
#include "dbus_glib_lock.h"
#include "dbus_names.h"
#include "error_number.h"
#include "log.h"
#include "log_text.h"
#include "message_size.h"
#include "pending_reply.h"
#include "utf8.h"
#include "waiting_calls.h"

namespace vexanetsdk {

// The reply reading and message building of DBusClient, callable on any message.
namespace detail {

DBusMessage* NewMethodCall(const char* destination, const char* path, const char* interface, const char* member)
{
    const size_t fieldsBytes = HeaderFieldsBytes({destination, path, interface, member});
    if (!HeaderFits(fieldsBytes) || !IsValidMethodCall(destination, path, interface, member))
        return nullptr;
    DBusMessage* call = dbus_message_new_method_call(destination, path, interface, member);
    if (call && !StartSizeCount(call, HeaderBytes(fieldsBytes)))
        dbus_clear_message(&call);
    return call;
}

AppendResult AppendBoolean(DBusMessage* message, bool value)
{
    const dbus_bool_t boolean = value ? 1 : 0;
    if (IsSent(message) || !TakesAnotherArgument(message) || !ReserveBodyBytes(message, kBooleanBodyBytes))
        return AppendResult::kRefused;
    return dbus_message_append_args(message, DBUS_TYPE_BOOLEAN, &boolean, DBUS_TYPE_INVALID) ? AppendResult::kAppended
                                                                                             : AppendResult::kNoMemory;
}

AppendResult AppendString(DBusMessage* message, const char* value)
{
    if (!value || IsSent(message) || !TakesAnotherArgument(message))
        return AppendResult::kRefused;
    // The size first: it refuses a string that could never be sent before reading all of
    // it. Its bytes are counted only once it is taken, so a refusal leaves the count.
    const size_t length = std::strlen(value);
    const size_t bodyBytes = StringBodyBytes(length);
    if (!BodyBytesFit(message, bodyBytes) || !IsUtf8(value, length) || !ReserveBodyBytes(message, bodyBytes))
        return AppendResult::kRefused;
    return dbus_message_append_args(message, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID) ? AppendResult::kAppended
                                                                                          : AppendResult::kNoMemory;
}

int ReadStringReply(DBusMessage* reply, std::string& value)
{
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) {
        VEXA_LOG(LOG_ERR, "Replied value is not a string");
        return -1;
    }
    DBusError error;
    dbus_error_init(&error);
    const char* text = nullptr;
    if (!dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
        VEXA_LOG(LOG_ERR, "Failed to get reply value: %s", LogText(error.message).c_str());
        dbus_error_free(&error);
        return -1;
    }
    value = text;
    return 0;
}

int ReadStringListReply(DBusMessage* reply, std::vector<std::string>& values)
{
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        VEXA_LOG(LOG_ERR, "Replied value is not an array ");
        return -1;
    }
    // Reading another element type as a string would hand libdbus a wrong type.
    if (dbus_message_iter_get_element_type(&iter) != DBUS_TYPE_STRING) {
        VEXA_LOG(LOG_ERR, "Replied array does not hold strings");
        return -1;
    }
    std::vector<std::string> read;
    DBusMessageIter element;
    dbus_message_iter_recurse(&iter, &element);
    while (dbus_message_iter_get_arg_type(&element) != DBUS_TYPE_INVALID) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&element, &text);
        read.emplace_back(text);
        dbus_message_iter_next(&element);
    }
    values.swap(read);
    return 0;
}

}  // namespace detail

namespace dbus {

namespace {

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

// Makes the held call ready to go out in the mode asked. libdbus keeps the serial of a
// sent call, and a second send would repeat it: an unlocked copy with a fresh serial
// takes its place, with the call's size count. False when there is no memory for the copy.
bool PrepareToSend(DBusMessage*& call, bool reply)
{
    if (detail::IsSent(call)) {
        DBusMessage* copy = dbus_message_copy(call);
        if (copy && !detail::CopySizeCount(call, copy))
            dbus_clear_message(&copy);
        if (!copy)
            return false;
        dbus_message_unref(call);
        call = copy;
    }
    dbus_message_set_no_reply(call, reply ? FALSE : TRUE);
    return true;
}

// The result of an Append. libdbus leaves a call whose append ran out of memory unfit
// to be sent (its body and its signature disagree, and the bus drops a connection that
// sends it): that call is released, so it can never go out.
int AppendOutcome(DBusMessage*& call, detail::AppendResult result)
{
    if (result == detail::AppendResult::kAppended)
        return 0;
    if (result == detail::AppendResult::kNoMemory)
        dbus_clear_message(&call);
    return -1;
}

void OnHolaSignal(DBusGProxy*, gpointer) { VEXA_LOG(LOG_ERR, "Hola!"); }

}  // namespace

DBusClient::DBusClient(const char* name, const char* path, const char* interface, DBusBusType type)
    : m_name(name),
      m_path(path),
      m_interface(interface),
      m_busType(type),
      m_connection(nullptr),
      m_message(nullptr),
      m_reply(nullptr)
{
    {
        detail::DBusGlibLock lock;
        m_connection = detail::GetSharedBus(m_busType);
    }
    if (!m_connection)
        VEXA_LOG(LOG_ERR, "Failed to get bus connection");
}

DBusClient::~DBusClient()
{
    dbus_clear_message(&m_message);
    dbus_clear_message(&m_reply);
    if (m_connection) {
        detail::DBusGlibLock lock;
        dbus_g_connection_unref(m_connection);
    }
}

int DBusClient::NewMessage(const char* method)
{
    if (!method) {
        VEXA_LOG(LOG_ERR, "Method name is null");
        return -1;
    }
    // A client built while its bus was not there (a daemon its supervisor restarted
    // during an outage) takes the bus once it is.
    if (!m_connection) {
        detail::DBusGlibLock lock;
        m_connection = detail::GetSharedBus(m_busType);
    }
    if (!m_connection)
        return -1;
    detail::TakeLiveConnection(m_connection, m_busType);
    dbus_clear_message(&m_message);
    m_message = detail::NewMethodCall(m_name.c_str(), m_path.c_str(), m_interface.c_str(), method);
    if (!m_message) {
        VEXA_LOG(LOG_ERR, "Failed to create message (%s)", detail::LogText(method).c_str());
        return -1;
    }
    return 0;
}

int DBusClient::Append(bool value)
{
    if (!m_message) {
        VEXA_LOG(LOG_ERR, "Message is null");
        return -1;
    }
    const int result = AppendOutcome(m_message, detail::AppendBoolean(m_message, value));
    if (result < 0)
        VEXA_LOG(LOG_ERR, "Failed to append args (boolean:%d)", value ? 1 : 0);
    return result;
}

int DBusClient::Append(const char* value)
{
    if (!m_message) {
        VEXA_LOG(LOG_ERR, "Message is null");
        return -1;
    }
    const int result = AppendOutcome(m_message, detail::AppendString(m_message, value));
    if (result < 0)
        VEXA_LOG(LOG_ERR, "Failed to append args (string:%s)", detail::LogText(value).c_str());
    return result;
}

int DBusClient::Append(const std::string& value) { return Append(value.c_str()); }

int DBusClient::SendMessage(bool reply, int timeout)
{
    DBusError error;
    dbus_error_init(&error);
    dbus_clear_message(&m_reply);
    DBusConnection* connection = m_message && m_connection ? dbus_g_connection_get_connection(m_connection) : nullptr;
    const bool ready = connection && PrepareToSend(m_message, reply);

    if (!reply) {
        // libdbus would queue the call on a lost connection, drop it, and ask for the
        // dispatch status, which is left to the drain there (see connection_life.cpp).
        if (!ready || !dbus_connection_get_is_connected(connection) || !detail::SendAndFlush(connection, m_message)) {
            VEXA_LOG(LOG_ERR, "Failed to send message");
            return -1;
        }
        detail::DispatchQueuedWithoutMainLoop(connection);
        return 0;
    }

    if (!connection)
        return -1;
    if (!ready) {
        VEXA_LOG(LOG_ERR, "Failed to send message: %s (%d)", "Not enough memory", -1);
        return -1;
    }
    // The answer and the error stay local while handlers may run (the wait and the
    // dispatch after it): one that uses this client cannot change what this call returns.
    DBusMessage* answer = detail::SendAndWaitForReply(connection, m_message, timeout, &error);
    dbus_clear_message(&m_reply);
    m_reply = answer;
    if (m_reply)
        return 0;
    int number = 1;
    try {
        number = detail::ErrorNumberFromName(error.name);
    } catch (...) {
        dbus_error_free(&error);
        throw;
    }
    VEXA_LOG(LOG_ERR, "Failed to send message: %s (%d)", detail::LogText(error.message).c_str(), -number);
    dbus_error_free(&error);
    return -number;
}

int DBusClient::GetReply(std::string& value)
{
    if (!m_reply) {
        VEXA_LOG(LOG_ERR, "Reply message is null");
        return -1;
    }
    MessagePtr reply(m_reply);
    m_reply = nullptr;
    return detail::ReadStringReply(reply.get(), value);
}

int DBusClient::GetReply(std::vector<std::string>& values)
{
    if (!m_reply) {
        VEXA_LOG(LOG_ERR, "Reply message is null");
        return -1;
    }
    MessagePtr reply(m_reply);
    m_reply = nullptr;
    return detail::ReadStringListReply(reply.get(), values);
}

bool DBusClient::IsServerReady() const
{
    std::vector<std::string> names;
    DBusClient busDaemon(detail::kBusDaemonName, detail::kBusDaemonPath, detail::kBusDaemonInterface, m_busType);
    if (!busDaemon.m_connection)
        return false;
    detail::TakeLiveConnection(busDaemon.m_connection, m_busType);
    // The bus daemon's names are the library's own and the call takes no argument: it
    // needs neither the checks nor the size count of NewMessage.
    busDaemon.m_message = dbus_message_new_method_call(detail::kBusDaemonName, detail::kBusDaemonPath,
                                                       detail::kBusDaemonInterface, "ListNames");
    if (!busDaemon.m_message) {
        VEXA_LOG(LOG_ERR, "Failed to create message (%s)", "ListNames");
        return false;
    }
    if (busDaemon.SendMessage(true, -1) < 0)
        return false;
    if (busDaemon.GetReply(names) < 0)
        return false;
    return std::find(names.begin(), names.end(), m_name) != names.end();
}

namespace {

// Without a bus, AddSignalHandler tries again this often, from its loop: rarely enough that
// a listener waiting for its bus costs nothing to speak of, often enough that it hears
// "Hola" within a few seconds of the bus being back. GLib coalesces such whole-second
// timers with the system's other wake-ups.
constexpr guint kSubscribeRetrySeconds = 3;

// The "Hola" subscription of a client on its bus: the bus's shared connection taken into
// connection, a proxy for the names made on it, the signal connected to OnHolaSignal.
// False when there is no bus or the names are not valid; the proxy lives as long as the
// process.
bool SubscribeToHola(DBusGConnection*& connection, DBusBusType type, const std::string& name, const std::string& path,
                     const std::string& interface)
{
    detail::DBusGlibLock lock;
    DBusGConnection* shared = detail::GetSharedBus(type);
    if (connection)
        dbus_g_connection_unref(connection);
    connection = shared;
    DBusGProxy* proxy = nullptr;
    if (connection && detail::IsValidObject(name.c_str(), path.c_str(), interface.c_str()))
        proxy = dbus_g_proxy_new_for_name(connection, name.c_str(), path.c_str(), interface.c_str());
    if (!proxy)
        return false;
    dbus_g_proxy_add_signal(proxy, "Hola", G_TYPE_INVALID);
    dbus_g_proxy_connect_signal(proxy, "Hola", G_CALLBACK(OnHolaSignal), nullptr, nullptr);
    return true;
}

// What the retry needs of the client, which the never-ending call keeps alive.
struct HolaSubscription {
    DBusGConnection*& connection;
    DBusBusType type;
    const std::string& name;
    const std::string& path;
    const std::string& interface;
};

gboolean RetrySubscription(gpointer data)
{
    auto* subscription = static_cast<HolaSubscription*>(data);
    if (!SubscribeToHola(subscription->connection, subscription->type, subscription->name, subscription->path,
                         subscription->interface))
        return G_SOURCE_CONTINUE;
    VEXA_LOG(LOG_ERR, "Subscribed to Hola once the bus was there");
    return G_SOURCE_REMOVE;
}

}  // namespace

void DBusClient::AddSignalHandler()
{
    HolaSubscription subscription = {m_connection, m_busType, m_name, m_path, m_interface};
    if (!SubscribeToHola(m_connection, m_busType, m_name, m_path, m_interface)) {
        VEXA_LOG(LOG_ERR, "Failed to subscribe to Hola (no bus connection or proxy)");
        // Names that are not valid stay so; a bus that is not there yet (a listener that
        // its supervisor restarted while the bus restarts) may come.
        if (detail::IsValidObject(m_name.c_str(), m_path.c_str(), m_interface.c_str()))
            g_timeout_add_seconds(kSubscribeRetrySeconds, RetrySubscription, &subscription);
    }
    // The loop and the proxy live as long as the process: this call never returns.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    detail::WakeWaitingCallsOnceLoopRuns();
    g_main_loop_run(loop);
}

}  // namespace dbus
}  // namespace vexanetsdk
