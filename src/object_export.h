// Exporting a GObject at an object path without letting dbus-glib abort the process.
#ifndef VEXANETSDK_SRC_OBJECT_EXPORT_H
#define VEXANETSDK_SRC_OBJECT_EXPORT_H

#include <dbus/dbus-glib.h>
#include <glib-object.h>

namespace vexanetsdk {
namespace detail {

// Both are called with DBusGlibLock held.

// Whether object can be exported at path: nothing is registered there, or this
// library exported object itself there before (dbus-glib takes that as a no-op).
// A handler that anything else registered (plain libdbus or another object) makes it
// false; its user data is never read, since only dbus-glib knows what it points at.
bool CanExportAt(DBusGConnection* connection, const char* path, GObject* object);

// Exports object at path and remembers the registration as the library's own.
void ExportAt(DBusGConnection* connection, const char* path, GObject* object);

}  // namespace detail
}  // namespace vexanetsdk

#endif
