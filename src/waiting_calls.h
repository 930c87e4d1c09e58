// SPDX-License-Identifier: MIT
// The record of the library's calls that wait for their answers, shared by the wait
// (pending_reply.cpp) and by the emptying of a closed connection (connection_life.cpp),
// and the ways a waiting thread is woken: a condition for threads that wait for others,
// and a descriptor that wakes the thread reading the connections out of its poll.
#ifndef VEXANETSDK_SRC_WAITING_CALLS_H
#define VEXANETSDK_SRC_WAITING_CALLS_H

#include <dbus/dbus.h>
#include <glib.h>

namespace vexanetsdk {
namespace detail {

// A call waiting for its answer, on the record while it waits.
struct WaitingCall {
    DBusConnection* connection;
    dbus_uint32_t serial;  // the call's serial, which its answer names as reply serial
    DBusMessage* answer;   // its answer, taken off the connection's queue without a dispatch
    bool settled;          // the closed connection's queue has been emptied
    bool notified;         // libdbus tells when the call completes
    WaitingCall* next;
};

// Holds the record's lock for its scope.
class WaitingCallsLock {
public:
    WaitingCallsLock();
    ~WaitingCallsLock();
    WaitingCallsLock(const WaitingCallsLock&) = delete;
    WaitingCallsLock& operator=(const WaitingCallsLock&) = delete;
};

// Releases the record's lock for its scope, for a holder of WaitingCallsLock.
class WaitingCallsUnlock {
public:
    WaitingCallsUnlock();
    ~WaitingCallsUnlock();
    WaitingCallsUnlock(const WaitingCallsUnlock&) = delete;
    WaitingCallsUnlock& operator=(const WaitingCallsUnlock&) = delete;
};

// With WaitingCallsLock held.
void AddWaitingCall(WaitingCall* call);
void RemoveWaitingCall(const WaitingCall* call);
WaitingCall* FirstWaitingCall();
// Sleeps on the record's condition, the lock released meanwhile, until woken or the
// monotonic time `until` (microseconds, GLib's clock).
void SleepUntilWoken(gint64 until);
// Wakes every thread sleeping in SleepUntilWoken, with WaitingCallsLock held.
void WakeSleepers();
// The same without the lock: takes it, so that a sleeper between its last look and its
// sleep is not missed.
void WakeSleepersUnlocked();

// For a waiting call that found the dispatch turn held by another thread of the library's,
// with the lock held: marks the turn awaited, so that the thread that gives it up wakes the
// sleepers (TurnPassed). The caller then tries the turn once more before it sleeps.
void AwaitTurn();
// For a thread that gives up the dispatch turn, with or without the lock held.
void TurnPassed();

// Whether a thread reads the connections for the waiting calls, and the claim to it;
// with WaitingCallsLock held. Beside a loop that owns the default context, the reader
// reads only its own call's connection and dispatches nothing.
bool SomeoneReads();
void SetReading(bool reading, bool besideLoop = false);

// Whether a call on connection waits for message, an answer a peer sent to it (libdbus's
// own no-reply error, queued when it finds the connection closed, is not); the lock not
// held.
bool IsAwaited(DBusConnection* connection, DBusMessage* message);

// libdbus's notification that a call completed: wakes the waiting threads, and the
// reader out of its poll unless it completed the call itself.
void WakeOnCompletion();
// For a message queued by another thread than the reader beside a loop (the loop's own
// read): wakes that reader, which may take its answer off the queue; without the lock.
void WakeReaderBesideLoop();

// The reading thread's wake-up descriptor, made on first use; -1 when none could be made
// (no descriptors left), in which case the reader reads in short slices.
int WakeDescriptor();
// Takes the pending wake-ups off the descriptor, for the reader after its poll.
void ClearWakeDescriptor();

// Wakes the thread that reads (if one does) out of its poll; with or without the lock.
void WakeReader();
// Tells the thread that reads (if one does) and every sleeping waiter to look again: after
// the library's own calls that may have read a connection past the reader, queued a call
// it must write, or changed who may dispatch (a loop that starts or ends).
void WakeWaitingCalls();

// For a main loop about to run on the default context: once it runs (and so owns the
// context), waiting calls are told, so that they leave reading and dispatching to it.
void WakeWaitingCallsOnceLoopRuns();

// For an answer taken off connection's queue without a dispatch, the lock not held: hands
// message to the call on connection whose answer it is (true; the record then owns the
// reference), or false.
bool HandOverAnswer(DBusConnection* connection, DBusMessage* message);
// Marks every call on connection settled, once its closed queue is empty, and wakes them.
void SettleCallsOn(DBusConnection* connection);

}  // namespace detail
}  // namespace vexanetsdk

#endif
