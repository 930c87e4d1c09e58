// SPDX-License-Identifier: MIT
// The record of the library's calls that wait for their answers, shared by the wait
// (pending_reply.cpp) and by the emptying of a closed connection (connection_life.cpp),
// and the ways a waiting thread is woken: a condition for threads that wait for others,
// and a descriptor that wakes the thread reading the connections out of its poll.
#ifndef VEXANETSDK_SRC_WAITING_CALLS_H
#define VEXANETSDK_SRC_WAITING_CALLS_H

#include <dbus/dbus.h>
#include <glib.h>

#include <atomic>

namespace vexanetsdk {
namespace detail {

// A call waiting for its answer, on the record while it waits.
struct WaitingCall {
    DBusConnection* connection = nullptr;
    DBusPendingCall* pending = nullptr;
    dbus_uint32_t serial = 0;          // the call's serial, which its answer names as reply serial
    DBusMessage* answer = nullptr;     // its answer, taken off the connection's queue without a dispatch
    std::atomic<bool> settled{false};  // the closed connection's queue has been emptied
    bool notified = false;             // libdbus tells when the call completes
    bool announced = false;            // libdbus tells when its answer is queued (call_timeouts.h)
    // libdbus has queued the call's answer (see call_timeouts.h); written without the lock.
    std::atomic<bool> queued{false};
    int wakeFd = -1;  // the waiting thread's wake-up descriptor, -1 without one
    // Whether the waiting thread takes its queued answer itself (TakeQueuedAnswer): not a
    // worker beside a loop, where libdbus's wait could meet the connection's loss on that
    // thread while the loop handles it (a crash); the loop, or the hand-over at the queue's
    // head, gives such a call its answer. Written and read with WaitingCallsLock held.
    bool takesQueued = true;
    void* timeoutEntry = nullptr;  // the library's record of its libdbus time-out (call_timeouts.cpp)
    WaitingCall* next = nullptr;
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
// Sleeps, the lock released meanwhile, until woken or the monotonic time `until`
// (microseconds, GLib's clock): in a poll of the thread's own wake-up descriptor, or on
// the record's condition when the thread has none.
void SleepUntilWoken(gint64 until);
// Wakes every thread sleeping in SleepUntilWoken, with WaitingCallsLock held.
void WakeSleepers();
// The calling thread's own wake-up descriptor, made on first use and closed when the
// thread ends; -1 when none could be made.
int ThreadWakeDescriptor();
// Takes the pending wake-ups off the calling thread's descriptor.
void ClearThreadWakeDescriptor();
// For libdbus's removal of a call's time-out, which it does when it queues the call's
// answer: marks the call's answer queued and wakes its thread. Takes no lock.
void MarkAnswerQueued(WaitingCall* call);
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
// Whether the thread that reads does so beside a loop that owns the default context.
bool ReaderIsBesideLoop();

// Whether a call on connection waits for message, an answer a peer sent to it (libdbus's
// own no-reply error, queued when it finds the connection closed, is not); the lock not
// held.
bool IsAwaited(DBusConnection* connection, DBusMessage* message);

// libdbus's notification that pending completed: wakes the thread that waits for it, and
// the reader out of its poll unless it completed the call itself.
void WakeOnCompletion(DBusPendingCall* pending);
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
// reference), or false, also when libdbus has completed that call already.
bool HandOverAnswer(DBusConnection* connection, DBusMessage* message);
// Marks every call on connection settled, once its closed queue is empty, and wakes them.
void SettleCallsOn(DBusConnection* connection);

}  // namespace detail
}  // namespace vexanetsdk

#endif
