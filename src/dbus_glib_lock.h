// SPDX-License-Identifier: MIT
// One process-wide lock around the library's uses of dbus-glib's shared machinery
// (shared connections, proxies, object export, and dispatching a connection outside
// a main loop). dbus-glib sets up its types and attaches a connection to the main
// context on first use without locking, and its proxy manager is not safe against
// proxies made and released on several threads at once.
//
// The same lock is held around every call of the library into libdbus on a shared
// connection that may ask the connection for its dispatch status: sending (libdbus asks
// once the message is queued), flushing, reading, asking, dispatching and popping. The
// first such question after libdbus has seen a connection close runs its handling of the
// loss, which releases the connection's own lock while it ends each open call and queues
// the single "Disconnected" message only afterwards; a second thread asking meanwhile
// runs the same handling and queues a null link, a crash inside libdbus. A main loop's
// own dispatch, and a blocking call on the loop's thread, go round it.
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
