// SPDX-License-Identifier: MIT
// The library's own timeout functions on the shared connections it uses, in place of
// dbus-glib's, which are not safe against a loop that runs the default context on another
// thread. They do two jobs:
//
// - A pending call of the library's gets a libdbus time-out that is never armed: the
//   library keeps the caller's time-out itself. libdbus removes that time-out the moment
//   it queues the call's answer (on whatever thread read it, a busy loop's too), which
//   tells the waiting thread, by its record (WaitingCall::queued) and its wake-up
//   descriptor, that its answer can be taken off the queue wherever it stands, without
//   libdbus's dispatch (see TakeQueuedAnswer in pending_reply.cpp).
// - Every other time-out (dbus-glib's own calls, a daemon's) is armed on GLib's default
//   context as dbus-glib arms it, with its bookkeeping under a lock of its own.
//
// - libdbus's request to wake the main loop, made for each message it queues, wakes the
//   default context only while something owns it (a loop runs).
//
// libdbus calls these functions with the connection's lock held: they take only their
// own lock (and GLib's context's) and call nothing of libdbus's connection.
#ifndef VEXANETSDK_SRC_CALL_TIMEOUTS_H
#define VEXANETSDK_SRC_CALL_TIMEOUTS_H

#include <dbus/dbus.h>

namespace vexanetsdk {
namespace detail {

struct WaitingCall;

// Puts the library's timeout functions on connection, once; true when they are there.
// Called on every shared connection the library takes, as soon as it takes it (taken:
// libdbus is asked, never the memory of the last connection), and before each call. A daemon that sets the connection
// up for another main context later replaces them.
bool OwnTimeoutsOf(DBusConnection* connection, bool taken = false);

// For the scope of a send on the calling thread: the time-out that libdbus adds for the
// pending call is the call's, and tells it when its answer is queued.
class CallTimeoutClaim {
public:
    explicit CallTimeoutClaim(WaitingCall* call);
    ~CallTimeoutClaim();
    CallTimeoutClaim(const CallTimeoutClaim&) = delete;
    CallTimeoutClaim& operator=(const CallTimeoutClaim&) = delete;
    // libdbus adding the time-out through the library's functions sets the call's
    // `announced`.
};

}  // namespace detail
}  // namespace vexanetsdk

#endif
