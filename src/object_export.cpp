#include "object_export.h"

#include <dbus/dbus-glib-lowlevel.h>

#include <functional>
#include <map>
#include <string>

namespace vexanetsdk {
namespace detail {

namespace {

struct Export {
    void* userData = nullptr;  // what dbus-glib registered at the path, compared but never read
    GObject* object = nullptr;
    bool probeLeft = false;  // the probe below holds the path: libdbus had no memory to let it go
};

// The library's exports by connection and path. An entry outlives its export when the
// object dies; the user data at the path then differs, and the entry no longer matches.
using PathExports = std::map<std::string, Export, std::less<>>;  // looked up by const char* too
std::map<DBusConnection*, PathExports>& Exports()
{
    static std::map<DBusConnection*, PathExports> exports;
    return exports;
}

DBusHandlerResult NotHandled(DBusConnection*, DBusMessage*, void*) { return DBUS_HANDLER_RESULT_NOT_YET_HANDLED; }

// Lets the probe's registration go; false when libdbus had no memory for it.
bool ReleaseProbe(DBusConnection* connection, const char* path)
{
    return dbus_connection_unregister_object_path(connection, path);
}

// Whether nothing at all is registered at path. A handler registered with null user
// data looks like no handler to dbus_connection_get_object_path_data, so this tries
// to take the path for a moment.
PathState ProbePath(DBusConnection* connection, const char* path, Export& known)
{
    const DBusObjectPathVTable probe = {nullptr, NotHandled, nullptr, nullptr, nullptr, nullptr};
    DBusError error;
    dbus_error_init(&error);
    if (!dbus_connection_try_register_object_path(connection, path, &probe, nullptr, &error)) {
        // libdbus fails with no error named when even the error would not fit in memory.
        const bool inUse = dbus_error_has_name(&error, DBUS_ERROR_OBJECT_PATH_IN_USE);
        dbus_error_free(&error);
        return inUse ? PathState::kInUse : PathState::kNoMemory;
    }
    known.probeLeft = !ReleaseProbe(connection, path);
    return known.probeLeft ? PathState::kNoMemory : PathState::kFree;
}

}  // namespace

PathState CheckPathFor(DBusGConnection* connection, const char* path, GObject* object)
{
    DBusConnection* raw = dbus_g_connection_get_connection(connection);
    Export& known = Exports()[raw][path];
    if (known.probeLeft) {
        known.probeLeft = !ReleaseProbe(raw, path);
        if (known.probeLeft)
            return PathState::kNoMemory;
    }
    void* userData = nullptr;
    if (!dbus_connection_get_object_path_data(raw, path, &userData))
        return PathState::kNoMemory;
    if (!userData)
        return ProbePath(raw, path, known);
    return known.userData == userData && known.object == object ? PathState::kFree : PathState::kInUse;
}

void ExportAt(DBusGConnection* connection, const char* path, GObject* object)
{
    DBusConnection* raw = dbus_g_connection_get_connection(connection);
    dbus_g_connection_register_g_object(connection, path, object);
    void* userData = nullptr;
    if (!dbus_connection_get_object_path_data(raw, path, &userData))
        userData = nullptr;  // not remembered: a later export of the object here counts as in use
    // Found without allocating: CheckPathFor made the entry.
    PathExports& paths = Exports()[raw];
    const auto found = paths.find(path);
    if (found != paths.end())
        found->second = Export{userData, object, false};
}

}  // namespace detail
}  // namespace vexanetsdk
