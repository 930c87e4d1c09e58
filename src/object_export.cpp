#include "object_export.h"

#include <dbus/dbus-glib-lowlevel.h>

#include <map>
#include <string>
#include <utility>

namespace vexanetsdk {
namespace detail {

namespace {

struct Export {
    void* userData;  // what dbus-glib registered at the path, compared but never read
    GObject* object;
};

// The library's exports by connection and path. An entry outlives its export when the
// object dies; the user data at the path then differs, and the entry no longer matches.
std::map<std::pair<DBusConnection*, std::string>, Export>& Exports()
{
    static std::map<std::pair<DBusConnection*, std::string>, Export> exports;
    return exports;
}

DBusHandlerResult NotHandled(DBusConnection*, DBusMessage*, void*) { return DBUS_HANDLER_RESULT_NOT_YET_HANDLED; }

// Whether nothing at all is registered at path. A handler registered with null user
// data looks like no handler to dbus_connection_get_object_path_data, so this tries
// to take the path for a moment.
bool IsUnregistered(DBusConnection* connection, const char* path)
{
    const DBusObjectPathVTable probe = {nullptr, NotHandled, nullptr, nullptr, nullptr, nullptr};
    DBusError error;
    dbus_error_init(&error);
    if (!dbus_connection_try_register_object_path(connection, path, &probe, nullptr, &error)) {
        dbus_error_free(&error);  // in use, or no memory to tell
        return false;
    }
    dbus_connection_unregister_object_path(connection, path);
    return true;
}

}  // namespace

bool CanExportAt(DBusGConnection* connection, const char* path, GObject* object)
{
    DBusConnection* raw = dbus_g_connection_get_connection(connection);
    void* userData = nullptr;
    if (!dbus_connection_get_object_path_data(raw, path, &userData))
        return false;
    if (!userData)
        return IsUnregistered(raw, path);
    const auto found = Exports().find({raw, path});
    return found != Exports().end() && found->second.userData == userData && found->second.object == object;
}

void ExportAt(DBusGConnection* connection, const char* path, GObject* object)
{
    DBusConnection* raw = dbus_g_connection_get_connection(connection);
    Export& entry = Exports()[{raw, path}];
    dbus_g_connection_register_g_object(connection, path, object);
    void* userData = nullptr;
    dbus_connection_get_object_path_data(raw, path, &userData);
    entry = Export{userData, object};
}

}  // namespace detail
}  // namespace vexanetsdk
