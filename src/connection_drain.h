// Dispatching a shared connection for a process whose main loop does not run.
#ifndef VEXANETSDK_SRC_CONNECTION_DRAIN_H
#define VEXANETSDK_SRC_CONNECTION_DRAIN_H

#include <dbus/dbus.h>

namespace vexanetsdk {
namespace detail {

// When no main loop runs GLib's default context (nobody owns it, and the calling
// thread is inside no dispatch), dispatches every message queued on connection, so
// that late answers and unsolicited signals do not pile up until libdbus stops reading.
// Filters and exported objects run on the calling thread. Stops once the connection
// is lost, before the "Disconnected" message, whose dispatch would end the process.
void DispatchQueuedWithoutMainLoop(DBusConnection* connection);

}  // namespace detail
}  // namespace vexanetsdk

#endif
