// SPDX-License-Identifier: MIT
// Exporting a GObject at an object path without letting dbus-glib abort the process,
// and with only method calls reaching the object's methods.
#ifndef VEXANETSDK_SRC_OBJECT_EXPORT_H
#define VEXANETSDK_SRC_OBJECT_EXPORT_H

#include <dbus/dbus-glib.h>
#include <dbus/dbus.h>
#include <glib-object.h>

#include <cstddef>

namespace vexanetsdk {
namespace detail {

enum class PathState { kFree, kInUse, kNoMemory };

struct ExportRecord;       // what the library remembers of an export at a path
struct ConnectionExports;  // what it remembers of the exports on one connection

// Takes path for object from the look at it until the export, so that a plain libdbus
// registration there on another thread meanwhile fails on that thread's side. Made and
// used with DBusGlibLock held, which keeps the library's own exports apart.
class PathReservation {
public:
    // Looks at path: free when nothing is registered there (the path is then held by a
    // registration of the library's own), or when this library exported object itself
    // there before (dbus-glib takes that as a no-op); in use when anything else
    // registered a handler there (plain libdbus or another object), whose user data is
    // never read, since only dbus-glib knows what it points at. When free, also puts the
    // connection's guard in place (see below). Makes room to remember the export.
    PathReservation(DBusGConnection* connection, const char* path, GObject* object);
    // Lets the path go unless the object was exported.
    ~PathReservation();
    PathReservation(const PathReservation&) = delete;
    PathReservation& operator=(const PathReservation&) = delete;

    PathState State() const { return m_state; }

    // Exports the object after State() said free, and remembers the export as the
    // library's own. False, with nothing exported, when libdbus had no memory to let
    // the path go; the next reservation of the path lets it go first.
    bool ExportObject();

private:
    PathState Take();

    DBusGConnection* m_connection;
    const char* m_path;
    GObject* m_object;
    ConnectionExports* m_exports = nullptr;
    ExportRecord* m_record = nullptr;
    PathState m_state = PathState::kNoMemory;
    bool m_held = false;
};

// The guard: a filter on each connection the library exported an object on. dbus-glib
// runs an object's method for any message whose path, interface and member name it,
// signals too, and crashes on a method return or error that bears the object's path and
// no member; the filter takes such messages that are not method calls off the connection
// before they reach the object, for as long as the export lasts. Filters added before it
// still see them, dbus-glib's for its proxies among them; those added after it do not.

// Once connection has been replaced, with DBusGlibLock held: lets go of what keeps the
// guard's order on it (see GuardMethodsOf), which holds the connection.
void ReleaseGuardOf(DBusConnection* connection);

// How many exports the library remembers on connection, with DBusGlibLock held.
size_t ExportRecordCount(DBusConnection* connection);

}  // namespace detail
}  // namespace vexanetsdk

#endif
