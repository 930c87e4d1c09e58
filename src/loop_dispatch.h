// SPDX-License-Identifier: MIT
// Whether the thread of the loop that runs GLib's default context may be inside libdbus's
// dispatch of a message. libdbus holds its dispatch while a handler runs, and a thread
// that asks for the head of the queue (dbus_connection_borrow_message) waits for it: a
// reader beside a loop that is dispatching leaves the queue to the loop instead of waiting
// there, and so goes on reading what comes for the other waiting calls.
#ifndef VEXANETSDK_SRC_LOOP_DISPATCH_H
#define VEXANETSDK_SRC_LOOP_DISPATCH_H

#include <dbus/dbus.h>

namespace vexanetsdk {
namespace detail {

// Puts the library's watch on connection once, when a thread first waits beside a loop
// (processes that never do pay nothing for it; a handler that was already running then
// goes unnoticed, and holds up the reader as before): a filter notes each message dispatched,
// and libdbus's word that the queue is empty, given on the loop's thread, clears the note:
// a dispatch ends so. onQueued, when not null, runs whenever the queue is no longer empty
// (for connections whose answers the library's time-outs do not announce). dbus-glib sets
// no dispatch-status function of its own.
void WatchLoopDispatchOf(DBusConnection* connection, void (*onQueued)());

// Whether connection's socket says that its peer has gone, on a connection that a thread
// has waited on beside a loop (else false, without a look), while a loop runs the default
// context. The loop handles that loss itself; a thread of the library's that read or wrote the connection now would
// meet the loss inside libdbus too, and libdbus's handling of one loss on two threads at once crashes. Costs one poll
// of the socket.
bool HungUpBesideALoop(DBusConnection* connection);

// Whether the loop may be inside a dispatch: a message was dispatched and the queue has
// not been found empty on the loop's thread since. False where the watch could not be put
// on (no memory).
bool LoopMayBeDispatching();

// For the library's own call on the loop's thread (a handler calling out): the queue it
// empties is not the end of the dispatch the handler runs in.
class CallOnLoopThread {
public:
    explicit CallOnLoopThread(bool onLoopThread);
    ~CallOnLoopThread();
    CallOnLoopThread(const CallOnLoopThread&) = delete;
    CallOnLoopThread& operator=(const CallOnLoopThread&) = delete;

private:
    bool m_set;
};

}  // namespace detail
}  // namespace vexanetsdk

#endif
