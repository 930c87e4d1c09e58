// SPDX-License-Identifier: MIT
// One process-wide lock around the library's uses of dbus-glib's shared machinery
// (shared connections, proxies, object export, and dispatching a connection outside
// a main loop). dbus-glib sets up its types and attaches a connection to the main
// context on first use without locking, and its proxy manager is not safe against
// proxies made and released on several threads at once.
#ifndef VEXANETSDK_SRC_DBUS_GLIB_LOCK_H
#define VEXANETSDK_SRC_DBUS_GLIB_LOCK_H

namespace vexanetsdk {
namespace detail {

// Holds the lock for its scope. The lock is recursive: a handler that dispatching
// runs on the same thread may use the library again.
class DBusGlibLock {
public:
    DBusGlibLock();
    ~DBusGlibLock();
    DBusGlibLock(const DBusGlibLock&) = delete;
    DBusGlibLock& operator=(const DBusGlibLock&) = delete;
};

}  // namespace detail
}  // namespace vexanetsdk

#endif
