// Exporting a GObject at an object path without letting dbus-glib abort the process.
#ifndef VEXANETSDK_SRC_OBJECT_EXPORT_H
#define VEXANETSDK_SRC_OBJECT_EXPORT_H

#include <dbus/dbus-glib.h>
#include <glib-object.h>

namespace vexanetsdk {
namespace detail {

// Both are called with DBusGlibLock held.

enum class PathState { kFree, kInUse, kNoMemory };

// Whether object can be exported at path: free when nothing is registered there, or
// when this library exported object itself there before (dbus-glib takes that as a
// no-op); in use when anything else registered a handler there (plain libdbus or
// another object), whose user data is never read, since only dbus-glib knows what
// it points at. Makes room to remember the export, so ExportAt allocates nothing.
PathState CheckPathFor(DBusGConnection* connection, const char* path, GObject* object);

// Exports object at path, after CheckPathFor found it free, and remembers the
// registration as the library's own.
void ExportAt(DBusGConnection* connection, const char* path, GObject* object);

}  // namespace detail
}  // namespace vexanetsdk

#endif
