// SPDX-License-Identifier: MIT
#include "object_export.h"

#include <dbus/dbus-glib-lowlevel.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vexanetsdk {
namespace detail {

struct ExportRecord {
    void* userData = nullptr;   // what dbus-glib registered at the path, compared but never read
    GObject* object = nullptr;  // compared but never read: the object may be gone
    GType type = 0;             // the exported object's class, whose methods the guard looks up
    bool exported = false;
    bool probeLeft = false;  // the probe (TakePath) holds the path: libdbus had no memory to let it go
};

// The library's exports on one connection, by path, kept in a data slot of the connection,
// so that they go with it. An entry outlives its export when the object dies; the user
// data at the path then differs, the entry no longer matches, and the next export on the
// connection lets it go.
using PathExports = std::map<std::string, ExportRecord, std::less<>>;  // looked up by const char* too
struct ConnectionExports {
    PathExports paths;
    DBusGProxy* keeper = nullptr;  // see GuardMethodsOf
    bool guarded = false;          // the connection has the filter below
};

namespace {

// Allocated once and kept: every connection may hold a record in it. Used with
// DBusGlibLock held; the filter reaches the record through its own user data.
dbus_int32_t g_exportsSlot = -1;

void FreeConnectionExports(void* exports) { delete static_cast<ConnectionExports*>(exports); }

// The connection's record, made when make is set and there is none; null when there is
// none or libdbus had no memory for it.
ConnectionExports* ExportsOf(DBusConnection* connection, bool make)
{
    if (g_exportsSlot < 0 && !dbus_connection_allocate_data_slot(&g_exportsSlot))
        return nullptr;
    auto* exports = static_cast<ConnectionExports*>(dbus_connection_get_data(connection, g_exportsSlot));
    if (exports || !make)
        return exports;
    exports = new ConnectionExports;
    if (!dbus_connection_set_data(connection, g_exportsSlot, exports, FreeConnectionExports)) {
        delete exports;
        return nullptr;
    }
    return exports;
}

// DBusGlibLock serialises the library's exports; this small lock of its own also keeps
// the record whole for the filter, which runs on whatever thread dispatches, maybe while
// another holds DBusGlibLock and waits for the bus. Held for no call into D-Bus.
std::mutex g_exportsMutex;

// ---- Which messages would run a method -------------------------------------------------

const char* NextString(const char* table) { return table + std::strlen(table) + 1; }

// Whether signature is the method's input arguments' types, read from dbus-glib's
// method table as dbus-glib reads it: per argument its name, 'I' or 'O' and, for an
// output, two more flags, then its type.
bool InputSignatureIs(const char* arguments, const char* signature)
{
    while (*arguments) {
        const char* direction = NextString(arguments);
        const bool input = *direction == 'I';
        const char* type = input ? NextString(direction) : NextString(NextString(NextString(direction)));
        const size_t length = std::strlen(type);
        if (input) {
            if (std::strncmp(signature, type, length) != 0)
                return false;
            signature += length;
        }
        arguments = type + length + 1;
    }
    return *signature == '\0';
}

// dbus-glib's match of a message against one method table: the interface when the
// message names one, the member, and the input signature.
bool TableHasMethod(const DBusGObjectInfo* info, const char* interface, const char* member, const char* signature)
{
    for (int i = 0; i < info->n_method_infos; ++i) {
        const char* methodInterface = info->data + info->method_infos[i].data_offset;
        const char* methodName = NextString(methodInterface);
        const char* arguments = NextString(NextString(methodName));
        if ((!interface || std::strcmp(methodInterface, interface) == 0) && std::strcmp(methodName, member) == 0 &&
            InputSignatureIs(arguments, signature))
            return true;
    }
    return false;
}

// Whether dbus-glib would find a method for message on an object of class type: it
// looks through the tables installed for the class's interfaces and for the class and
// each of its parents, which dbus_g_object_type_install_info keeps as type data.
bool RunsAMethod(GType type, DBusMessage* message)
{
    const GQuark tableQuark = g_quark_try_string("DBusGObjectTypeDBusMetadataQuark");
    if (!tableQuark)
        return false;  // no table was ever installed
    const char* interface = dbus_message_get_interface(message);
    const char* member = dbus_message_get_member(message);
    const char* signature = dbus_message_get_signature(message);
    const auto matches = [&](GType holder) {
        const auto* info = static_cast<const DBusGObjectInfo*>(g_type_get_qdata(holder, tableQuark));
        return info && info->format_version >= 0 && TableHasMethod(info, interface, member, signature);
    };
    bool found = false;
    GType* interfaces = g_type_interfaces(type, nullptr);
    for (GType* each = interfaces; *each && !found; ++each)
        found = matches(*each);
    g_free(interfaces);
    for (GType each = type; each && !found; each = g_type_parent(each))
        found = matches(each);
    return found;
}

struct ExportSeen {
    GType type = 0;
    void* userData = nullptr;
};

// The export that the library made at path, if it made one.
bool FindExport(const ConnectionExports& exports, const char* path, ExportSeen& found)
{
    const std::lock_guard<std::mutex> hold(g_exportsMutex);
    const auto atPath = exports.paths.find(path);
    if (atPath == exports.paths.end() || !atPath->second.exported)
        return false;
    found = ExportSeen{atPath->second.type, atPath->second.userData};
    return true;
}

// Whether the export still holds the path. Unknown user data, or no memory to look,
// counts as held: letting such a message through would run the method.
bool StillExported(DBusConnection* connection, const char* path, void* userData)
{
    void* present = nullptr;
    return !userData || !dbus_connection_get_object_path_data(connection, path, &present) || present == userData;
}

// Takes off the connection the messages that are not method calls and would reach an
// object the library exported: those that would run one of its methods, and those that
// name no member (a method return or error at the object's path), which dbus-glib's object
// handler reads as a method call and crashes on. Everything else goes on to the next filter.
DBusHandlerResult HoldBackMethodSignals(DBusConnection* connection, DBusMessage* message, void* exports)
{
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* path = dbus_message_get_path(message);
    ExportSeen found;
    if (!path || !FindExport(*static_cast<const ConnectionExports*>(exports), path, found))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const bool reachesAMethod = !dbus_message_get_member(message) || RunsAMethod(found.type, message);
    if (!reachesAMethod || !StillExported(connection, path, found.userData))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    return DBUS_HANDLER_RESULT_HANDLED;
}

// Adds the filter once per connection; false when libdbus had no memory for it.
// dbus-glib's proxies get their signals through one filter of its own, which it
// removes with the connection's last proxy and adds anew, after this one, with the
// next. A proxy that receives nothing (the bus daemon's, at a path and interface that
// carry no signals), the keeper, keeps that filter ahead of this one while the
// connection is open; it holds the connection, and goes when the connection is replaced.
bool GuardMethodsOf(DBusGConnection* connection, ConnectionExports& exports)
{
    if (exports.guarded)
        return true;
    if (!exports.keeper)
        exports.keeper = dbus_g_proxy_new_for_name(connection, DBUS_SERVICE_DBUS, "/", DBUS_INTERFACE_PEER);
    // The filter stays for the connection's life, as the record does.
    exports.guarded = dbus_connection_add_filter(dbus_g_connection_get_connection(connection), HoldBackMethodSignals,
                                                 &exports, nullptr);
    return exports.guarded;
}

// Lets go of the records of exports whose objects are gone (another registration, or
// none, holds their path now), but the one at keep.
void ForgetGoneExports(DBusConnection* connection, ConnectionExports& exports, const char* keep)
{
    for (auto each = exports.paths.begin(); each != exports.paths.end();) {
        const ExportRecord& record = each->second;
        void* present = nullptr;
        const bool gone =
            each->first != keep && !record.probeLeft &&
            (!record.exported ||
             (record.userData && dbus_connection_get_object_path_data(connection, each->first.c_str(), &present) &&
              present != record.userData));
        if (gone) {
            const std::lock_guard<std::mutex> hold(g_exportsMutex);
            each = exports.paths.erase(each);
        } else {
            ++each;
        }
    }
}

// ---- Holding the path ------------------------------------------------------------------

ExportRecord& RecordFor(ConnectionExports& exports, const char* path)
{
    const std::lock_guard<std::mutex> hold(g_exportsMutex);
    const auto found = exports.paths.find(path);
    return found != exports.paths.end() ? found->second : exports.paths[path];
}

DBusHandlerResult NotHandled(DBusConnection*, DBusMessage*, void*) { return DBUS_HANDLER_RESULT_NOT_YET_HANDLED; }

// Lets the probe's registration go; false when libdbus had no memory for it.
bool ReleaseProbe(DBusConnection* connection, const char* path)
{
    return dbus_connection_unregister_object_path(connection, path);
}

// Takes path when nothing at all is registered there. A handler registered with null
// user data looks like no handler to dbus_connection_get_object_path_data, so only a
// registration of its own tells.
PathState TakePath(DBusConnection* connection, const char* path)
{
    const DBusObjectPathVTable probe = {nullptr, NotHandled, nullptr, nullptr, nullptr, nullptr};
    DBusError error;
    dbus_error_init(&error);
    if (dbus_connection_try_register_object_path(connection, path, &probe, nullptr, &error))
        return PathState::kFree;
    // libdbus fails with no error named when even the error would not fit in memory.
    const bool inUse = dbus_error_has_name(&error, DBUS_ERROR_OBJECT_PATH_IN_USE);
    dbus_error_free(&error);
    return inUse ? PathState::kInUse : PathState::kNoMemory;
}

}  // namespace

PathReservation::PathReservation(DBusGConnection* connection, const char* path, GObject* object)
    : m_connection(connection), m_path(path), m_object(object)
{
    m_state = Take();
    // Once the path is held, so that a refused export sends nothing to the bus.
    if (m_state == PathState::kFree && !GuardMethodsOf(connection, *m_exports))
        m_state = PathState::kNoMemory;
}

PathState PathReservation::Take()
{
    DBusConnection* raw = dbus_g_connection_get_connection(m_connection);
    m_exports = ExportsOf(raw, true);
    if (!m_exports)
        return PathState::kNoMemory;
    ForgetGoneExports(raw, *m_exports, m_path);
    m_record = &RecordFor(*m_exports, m_path);
    if (m_record->probeLeft) {
        m_record->probeLeft = !ReleaseProbe(raw, m_path);
        if (m_record->probeLeft)
            return PathState::kNoMemory;
    }
    void* userData = nullptr;
    if (!dbus_connection_get_object_path_data(raw, m_path, &userData))
        return PathState::kNoMemory;
    if (userData)
        return m_record->userData == userData && m_record->object == m_object ? PathState::kFree : PathState::kInUse;
    const PathState state = TakePath(raw, m_path);
    m_held = state == PathState::kFree;
    return state;
}

PathReservation::~PathReservation()
{
    if (m_held)
        m_record->probeLeft = !ReleaseProbe(dbus_g_connection_get_connection(m_connection), m_path);
}

bool PathReservation::ExportObject()
{
    DBusConnection* raw = dbus_g_connection_get_connection(m_connection);
    if (m_held) {
        // libdbus allocates to let a path go. The name is already asked for by now, so
        // a shortage here is worth another try before the export is given up.
        constexpr int kAttempts = 3;
        bool released = false;
        for (int attempt = 0; attempt < kAttempts && !released; ++attempt)
            released = ReleaseProbe(raw, m_path);
        m_held = false;
        m_record->probeLeft = !released;
        if (!released)
            return false;
    }
    // From here until dbus-glib's registration the path is free: another thread's plain
    // libdbus registration now makes dbus-glib abort, which no lock of the library's prevents.
    dbus_g_connection_register_g_object(m_connection, m_path, m_object);
    void* userData = nullptr;
    if (!dbus_connection_get_object_path_data(raw, m_path, &userData))
        userData = nullptr;  // not remembered: a later export of the object here counts as in use
    const std::lock_guard<std::mutex> hold(g_exportsMutex);
    *m_record = ExportRecord{userData, m_object, G_OBJECT_TYPE(m_object), true, false};
    return true;
}

void ReleaseGuardOf(DBusConnection* connection)
{
    ConnectionExports* exports = ExportsOf(connection, false);
    if (!exports || !exports->keeper)
        return;
    g_object_unref(exports->keeper);
    exports->keeper = nullptr;
}

size_t ExportRecordCount(DBusConnection* connection)
{
    const ConnectionExports* exports = ExportsOf(connection, false);
    return exports ? exports->paths.size() : 0;
}

}  // namespace detail
}  // namespace vexanetsdk
