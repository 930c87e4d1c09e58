#include "vexanetsdk/dbus_server.h"

#include <dbus/dbus-glib-lowlevel.h>

#include <cstddef>

#include "bus_daemon.h"
#include "log.h"

namespace vexanetsdk {
namespace dbus {

namespace {

struct QuitCheck {
    GMainLoop** slot;
    GMainLoop* loop;
};

gboolean QuitIfAlreadyQuit(gpointer data)
{
    const QuitCheck* check = static_cast<const QuitCheck*>(data);
    if (g_atomic_pointer_get(check->slot) != check->loop)
        g_main_loop_quit(check->loop);
    return G_SOURCE_REMOVE;
}

// Whether something other than object is exported at path on the connection.
bool IsPathTakenByAnother(DBusGConnection* connection, const char* path, GObject* object)
{
    GObject* present = dbus_g_connection_lookup_g_object(connection, path);
    if (present)
        return present != object;
    void* handler = nullptr;
    return dbus_connection_get_object_path_data(dbus_g_connection_get_connection(connection), path, &handler) &&
           handler;
}

// libdbus aborts the process on an invalid path, interface or member. Its own
// checks (dbus_validate_path and the like) cost about 900 instructions for the
// three, 8 % of a whole signal; these apply the same rules through a table of
// the characters, in under 400.
constexpr std::ptrdiff_t kMaxNameLength = 255;  // DBUS_MAXIMUM_NAME_LENGTH
constexpr unsigned char kStartsName = 1;        // A-Z, a-z, _
constexpr unsigned char kInName = 2;            // those and 0-9

struct CharacterTable {
    unsigned char bits[256];
    constexpr CharacterTable() : bits()
    {
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            const bool digit = c >= '0' && c <= '9';
            bits[c] = (letter ? kStartsName : 0) | (letter || digit ? kInName : 0);
        }
    }
};
constexpr CharacterTable kCharacters;

unsigned char Bits(char c) { return kCharacters.bits[static_cast<unsigned char>(c)]; }

// "/", or elements of name characters, each after a "/", none empty.
bool IsValidPath(const char* path)
{
    if (path[0] != '/')
        return false;
    if (path[1] == '\0')
        return true;
    for (const char* s = path + 1;; ++s) {
        const char* element = s;
        while (Bits(*s) & kInName)
            ++s;
        if (s == element)
            return false;
        if (*s == '\0')
            return true;
        if (*s != '/')
            return false;
    }
}

// Two or more elements of name characters separated by ".", none empty or
// starting with a digit; at most 255 bytes.
bool IsValidInterface(const char* name)
{
    int elements = 0;
    for (const char* s = name;; ++s) {
        if (!(Bits(*s) & kStartsName))
            return false;
        ++s;
        while (Bits(*s) & kInName)
            ++s;
        ++elements;
        if (*s == '\0')
            return elements >= 2 && s - name <= kMaxNameLength;
        if (*s != '.')
            return false;
    }
}

// Name characters, not starting with a digit; 1 to 255 bytes.
bool IsValidMember(const char* name)
{
    if (!(Bits(name[0]) & kStartsName))
        return false;
    const char* s = name + 1;
    while (Bits(*s) & kInName)
        ++s;
    return *s == '\0' && s - name <= kMaxNameLength;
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
    m_connection = dbus_g_bus_get(m_busType, nullptr);
    if (m_connection)
        m_busProxy = dbus_g_proxy_new_for_name(m_connection, detail::kBusDaemonName, detail::kBusDaemonPath,
                                               detail::kBusDaemonInterface);
}

DBusServer::~DBusServer()
{
    if (m_signal)
        dbus_message_unref(m_signal);
    if (m_busProxy)
        g_object_unref(m_busProxy);
    if (m_connection)
        dbus_g_connection_unref(m_connection);
}

bool DBusServer::Initialize(GType type, const DBusGObjectInfo* info, GObject* object)
{
    dbus_g_object_type_install_info(type, info);

    // libdbus aborts the process when asked to export at an invalid path.
    if (!dbus_validate_path(m_path.c_str(), nullptr)) {
        VEXA_LOG(LOG_ERR, "Invalid object path %s", m_path.c_str());
        return false;
    }
    if (!m_busProxy) {
        VEXA_LOG(LOG_ERR, "Failed to acquire %s", m_name.c_str());
        return false;
    }
    // dbus-glib aborts the process when another object is already exported at the path.
    if (IsPathTakenByAnother(m_connection, m_path.c_str(), object)) {
        VEXA_LOG(LOG_ERR, "Failed to export object at %s: the path is in use", m_path.c_str());
        return false;
    }
    // dbus-glib hands the name to libdbus, which aborts on text that is not UTF-8.
    if (!dbus_validate_utf8(m_name.c_str(), nullptr)) {
        VEXA_LOG(LOG_ERR, "Failed to acquire %s: %s", m_name.c_str(), "the name is not valid UTF-8");
        return false;
    }
    GError* error = nullptr;
    guint result = 0;
    if (!dbus_g_proxy_call(m_busProxy, "RequestName", &error, G_TYPE_STRING, m_name.c_str(), G_TYPE_UINT, 0u,
                           G_TYPE_INVALID, G_TYPE_UINT, &result, G_TYPE_INVALID)) {
        if (error) {
            VEXA_LOG(LOG_ERR, "Failed to acquire %s: %s", m_name.c_str(), error->message);
            g_error_free(error);
        } else {
            VEXA_LOG(LOG_ERR, "Failed to acquire %s", m_name.c_str());
        }
        return false;
    }
    dbus_g_connection_register_g_object(m_connection, m_path.c_str(), object);
    m_initialized = true;
    return true;
}

void DBusServer::StartLoop()
{
    if (g_atomic_pointer_get(&m_loop))
        return;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // m_loop holds a reference of its own, which QuitLoop takes over: it may still
    // be quitting the loop when the run has already ended.
    g_atomic_pointer_set(&m_loop, g_main_loop_ref(loop));
    dbus_g_thread_init();

    // g_main_loop_run forgets a quit that came before it started. The first thing
    // the running loop does is look whether QuitLoop has cleared m_loop meanwhile.
    QuitCheck check = {&m_loop, loop};
    GSource* early = g_idle_source_new();
    g_source_set_priority(early, G_PRIORITY_HIGH);
    g_source_set_callback(early, QuitIfAlreadyQuit, &check, nullptr);
    g_source_attach(early, nullptr);
    g_main_loop_run(loop);
    g_source_destroy(early);
    g_source_unref(early);

    GMainLoop* unquit = static_cast<GMainLoop*>(g_atomic_pointer_exchange(&m_loop, nullptr));
    if (unquit)
        g_main_loop_unref(unquit);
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
    if (m_signal) {
        dbus_message_unref(m_signal);
        m_signal = nullptr;
    }
    if (IsValidPath(m_path.c_str()) && IsValidInterface(m_name.c_str()) && IsValidMember(name))
        m_signal = dbus_message_new_signal(m_path.c_str(), m_name.c_str(), name);
    if (!m_signal) {
        VEXA_LOG(LOG_ERR, "Failed to create message (%s)", name);
        return -1;
    }
    return 0;
}

int DBusServer::SendSignal()
{
    DBusConnection* connection = m_connection ? dbus_g_connection_get_connection(m_connection) : nullptr;
    int result = -1;
    if (connection) {
        if (m_signal && dbus_connection_send(connection, m_signal, nullptr)) {
            dbus_connection_flush(connection);
            result = 0;
        } else {
            VEXA_LOG(LOG_ERR, "Failed to send signal");
        }
    }
    if (m_signal) {
        dbus_message_unref(m_signal);
        m_signal = nullptr;
    }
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
