// SPDX-License-Identifier: MIT
// The wait for a call's answer, as a few states. Locks, outermost first: DBusGlibLock,
// WaitingCallsLock, libdbus's connection lock, call_timeouts.cpp's own; a function says
// which it needs. libdbus removes a call's time-out when it queues the call's answer,
// which marks the call `queued` and writes its thread's descriptor (call_timeouts.h).
//
// | waiting thread          | reads                   | dispatches   | sleeps in / is woken by               |
// |-------------------------|-------------------------|--------------|---------------------------------------|
// | reader, no loop         | every waiting call's    | all they     | poll of the sockets, the shared wake  |
// | (ReadForWaitingCalls)   | connection (SleepAndRead)| hold         | descriptor and its own                |
// | reader beside a loop    | its own connection      | nothing: the | poll of its socket and both           |
// | (ReadBesideLoop)        |                         | loop does    | descriptors; the turn, once free      |
// | sleeper                 | nothing                 | nothing      | its own descriptor: its answer queued,|
// | (SleepUntilWoken)       |                         |              | a reader gone, a loop's start or end  |
// | inside the loop's       | its own connection,     | nothing      | poll of its socket and its own        |
// | dispatch (AwaitOnOwner) | without waiting         |              | descriptor                            |
//
// Every state ends when the call completes, its closed connection's queue has been emptied
// (settled), its deadline passes, or its answer is queued on an open connection and the
// thread takes its queued answers itself (takesQueued: without a loop, and on the loop's
// own thread; TakeQueuedAnswer takes it from wherever it stands). Beside a loop a worker
// gets its answer from the loop's completion or the hand-over at the head, which the reader
// skips while the loop dispatches (loop_dispatch.h); once its answer is queued its deadline
// no longer ends its wait (AnswerQueuedForTheLoop). One reader at a
// time (SomeoneReads); a reader that ends wakes the sleepers, one of which reads next. A
// lost connection is emptied only by the holder of the dispatch turn without a loop, and
// left to the loop beside one.
#include "pending_reply.h"

#include <glib.h>
#include <poll.h>

#include <algorithm>

#include "call_timeouts.h"
#include "connection_life.h"
#include "dbus_glib_lock.h"
#include "loop_dispatch.h"
#include "waiting_calls.h"

namespace vexanetsdk {
namespace detail {

namespace {

// libdbus's own default time-out, and the texts of the errors it ends a call with when the
// time-out passes and when the connection closes first.
constexpr int kDefaultTimeoutMs = 25000;
constexpr char kNoReplyText[] =
    "Did not receive a reply. Possible causes include: the remote application did not send a reply, the message bus "
    "security policy blocked the reply, the reply timeout expired, or the network connection was broken.";
constexpr char kDisconnectedText[] = "Connection was disconnected before a reply was received";
// The longest a waiting thread sleeps without a word. Reads that the library does not see
// (a daemon's own libdbus calls, a loop of the daemon's own that ends) can leave an answer
// queued that nobody announces; this look finds it. Each look costs the waiting thread a
// wake-up: at 3 s a 10 s wait cost it about 1 ms of CPU here.
constexpr int kSafetyLookMs = 4000;
// Beside a loop that owns the default context, the loop or the reader beside it completes
// the calls: a waiting thread looks again this seldom, for a loop of the daemon's own that
// ended unannounced.
constexpr int kLoopLookMs = 30000;
// Beside a loop, while a message that only a dispatch takes off the queue stands at its
// head (a signal, a method call, a late answer), the reader looks this often whether the
// loop still runs: a loop of the daemon's own that ended meanwhile leaves it there.
constexpr int kBlockedHeadLookMs = 5;
// Without a wake-up descriptor (none could be made) the reader reads in slices this long,
// so that other threads' calls are written and read at the latest when one ends.
constexpr int kSliceWithoutWakeupMs = 10;
// Reads of one connection in one go: libdbus takes at most 2 KiB off the socket per read.
// A socket still readable after them is either streaming a long message or read by
// another thread inside libdbus, whose reads leave it readable to this one; it is polled
// again after kBusyRetryMs.
constexpr int kReadsPerTurn = 64;
constexpr int kBusyRetryMs = 1;
// The connections that one reader serves: the buses of a process, a few at most.
constexpr int kMaxConnections = 8;

// Times are GLib's monotonic clock (CLOCK_MONOTONIC), in microseconds.
struct Deadline {
    bool limited;
    gint64 at;

    bool Passed() const { return limited && g_get_monotonic_time() >= at; }
    // The earlier of the deadline and ms from now.
    gint64 Within(int ms) const
    {
        const gint64 next = g_get_monotonic_time() + gint64{ms} * 1000;
        return limited ? std::min(at, next) : next;
    }
    // Milliseconds to block for, at most ms, rounded up so that a wait ends past the deadline.
    int MsWithin(int ms) const
    {
        if (!limited)
            return ms;
        const gint64 left = (at - g_get_monotonic_time() + 999) / 1000;
        return static_cast<int>(std::max<gint64>(0, std::min<gint64>(ms, left)));
    }
};

// The time-out the pending call gets from libdbus where the library's time-out functions
// tell it when its answer is queued. It is never armed (the library keeps the caller's
// time-out itself); its one use is to bound libdbus's own wait in TakeQueuedAnswer, which
// measures it from its start: beside a loop, the loop may have taken the answer off the
// queue a moment before and complete the call a moment after, and libdbus's wait then
// polls the socket until something arrives or this time is up.
constexpr int kTakeBoundMs = 20;

Deadline DeadlineAfter(int timeout)
{
    if (timeout == DBUS_TIMEOUT_INFINITE)
        return {false, 0};
    return {true, g_get_monotonic_time() + gint64{timeout < 0 ? kDefaultTimeoutMs : timeout} * 1000};
}

void OnCallCompleted(DBusPendingCall* pending, void*) { WakeOnCompletion(pending); }

bool IsAnswer(DBusMessage* message)
{
    const int type = dbus_message_get_type(message);
    return type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR;
}

// Whether libdbus has queued the call's answer on its open connection: the waiting thread
// takes it itself (TakeQueuedAnswer). On a lost one the answer is handed to the call by
// whoever empties the queue, since taking it would handle the loss on this thread.
bool AnswerQueued(const WaitingCall& own)
{
    return own.takesQueued && own.queued.load() && dbus_connection_get_is_connected(own.connection);
}

// Whether the call's answer is queued on its open connection for the loop to give it (or
// the hand-over at the queue's head): a worker beside a loop whose thread is busy, in a
// handler or with a message only a dispatch takes at the head of the queue. Its time-out
// no longer ends its wait: the answer came, and is returned once the loop is free.
bool AnswerQueuedForTheLoop(const WaitingCall& own)
{
    return !own.takesQueued && own.queued.load() && dbus_connection_get_is_connected(own.connection);
}

// With WaitingCallsLock held.
bool Ended(const WaitingCall& own, DBusPendingCall* pending)
{
    return own.answer || own.settled || AnswerQueued(own) || dbus_pending_call_get_completed(pending);
}

// Whether the call's closed connection was emptied (which hands over any answer it held
// first); for a thread that does not hold WaitingCallsLock.
bool EndedOnRecord(const WaitingCall& own) { return own.settled.load(); }

// The connections that waiting calls wait on, own first, each with a reference.
class Connections {
public:
    // With WaitingCallsLock held.
    explicit Connections(DBusConnection* own)
    {
        m_items[m_count++] = dbus_connection_ref(own);
        for (const WaitingCall* call = FirstWaitingCall(); call && m_count < kMaxConnections; call = call->next)
            if (std::find(m_items, m_items + m_count, call->connection) == m_items + m_count)
                m_items[m_count++] = dbus_connection_ref(call->connection);
    }
    ~Connections()
    {
        for (int i = 0; i < m_count; ++i)
            dbus_connection_unref(m_items[i]);
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    int Count() const { return m_count; }
    DBusConnection* operator[](int i) const { return m_items[i]; }

private:
    DBusConnection* m_items[kMaxConnections];
    int m_count = 0;
};

// Whether a connection has messages queued, or is closed and so has a queue to empty, or
// a lost connection was left to the thread that dispatches. Without queued, what stands in
// the queues is not asked about: a waiting call that libdbus tells of its answer takes it
// itself, so what a thread's first turn finds queued can wait for the dispatch after the
// call.
bool SomethingToDispatch(const Connections& connections, bool queued = true)
{
    if (ConnectionsLeftToTheTurn())
        return true;
    for (int i = 0; i < connections.Count(); ++i)
        if (!dbus_connection_get_is_connected(connections[i]) ||
            (queued && dbus_connection_get_dispatch_status(connections[i]) == DBUS_DISPATCH_DATA_REMAINS))
            return true;
    return false;
}

// Reads what the socket holds, in reads that do not wait, until a read has queued the own
// call's answer (what else the socket holds waits for the next turn, or the next reader);
// false when it is still readable after kReadsPerTurn of them.
bool ReadBuffered(DBusConnection* connection, int socket, const WaitingCall& own)
{
    for (int read = 0; read < kReadsPerTurn; ++read) {
        dbus_connection_read_write(connection, 0);
        if (connection == own.connection && own.queued.load()) {
            if (dbus_connection_get_is_connected(connection))
                NoteSeenOpen(connection);
            return true;
        }
        pollfd more = {socket, POLLIN, 0};
        if (!dbus_connection_get_is_connected(connection) || poll(&more, 1, 0) <= 0)
            return true;
    }
    return false;
}

// Sleeps until a connection has bytes to read (or room for bytes libdbus could not yet
// write), the wake-up descriptor is written or the time is up, then reads and writes what
// is ready. It holds no libdbus I/O path and no GLib context while it sleeps, so other
// threads' calls are written out at once by libdbus itself. Sets busy when a socket was
// still readable after its reads.
void SleepAndRead(const Connections& connections, const WaitingCall& own, const Deadline& deadline, bool& busy)
{
    pollfd fds[kMaxConnections + 2];
    int polled[kMaxConnections];
    int count = 0;
    for (int i = 0; i < connections.Count(); ++i) {
        int socket = -1;
        if (!dbus_connection_get_socket(connections[i], &socket))
            continue;  // closed: the next dispatch empties it
        const short events = dbus_connection_has_messages_to_send(connections[i]) ? POLLIN | POLLOUT : POLLIN;
        fds[count] = {socket, events, 0};
        polled[count++] = i;
    }
    const int wake = WakeDescriptor();
    int woken = count;
    if (wake >= 0)
        fds[woken++] = {wake, POLLIN, 0};
    // The thread's own descriptor says that its answer is queued, read by another thread.
    const int threadWake = ThreadWakeDescriptor();
    if (threadWake >= 0)
        fds[woken++] = {threadWake, POLLIN, 0};
    const int sleepMs = busy ? kBusyRetryMs : wake < 0 ? kSliceWithoutWakeupMs : kSafetyLookMs;
    busy = false;
    if (poll(fds, woken, deadline.MsWithin(sleepMs)) <= 0)
        return;
    for (int i = count; i < woken; ++i)
        if (fds[i].revents)
            fds[i].fd == wake ? ClearWakeDescriptor() : ClearThreadWakeDescriptor();
    const DBusGlibLock lock;
    for (int i = 0; i < count; ++i) {
        DBusConnection* connection = connections[polled[i]];
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
            busy = !ReadBuffered(connection, fds[i].fd, own) || busy;
        else if (fds[i].revents & POLLOUT)
            dbus_connection_read_write(connection, 0);
    }
}

// Takes the call's answer, which libdbus has queued (WaitingCall::queued), off the queue
// wherever it stands and completes the call with it: libdbus's own wait does that without
// its dispatch, so neither a loop's busy handler nor a message before the answer holds it
// up, and it returns at once, the answer being there. True when the call is completed.
// A lost connection is left to whoever handles its loss (see HandOverAnswersAtHead).
bool TakeQueuedAnswer(DBusConnection* connection, DBusPendingCall* pending, bool* moreQueued = nullptr,
                      bool otherConnections = false)
{
    const DBusGlibLock lock;
    if (!dbus_connection_get_is_connected(connection))
        return dbus_pending_call_get_completed(pending);
    dbus_pending_call_block(pending);
    // For a reader, which dispatches what else is queued: on this connection (asked while
    // it is known to be open), or on another waiting call's, or left by another thread.
    if (moreQueued)
        *moreQueued = otherConnections || ConnectionsLeftToTheTurn() ||
                      dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS;
    return dbus_pending_call_get_completed(pending);
}

// What became of a reader's turn.
enum class Reading {
    kEnded,     // the own call ended or its deadline passed
    kLoopRuns,  // a main loop owns the default context: it reads and dispatches now
    kTurnHeld,  // another thread of the library's dispatches, for a moment
};

// Reads and dispatches the connections of every waiting call until the own call ends or
// its deadline passes, for the one thread that reads. Called and returns with
// WaitingCallsLock held, which it releases for its reads and dispatches. completed tells
// whether the call was seen completed, drained whether the last dispatch left the own
// connection with nothing queued.
Reading ReadForWaitingCalls(WaitingCall& own, DBusPendingCall* pending, const Deadline& deadline, bool& completed,
                            bool& drained)
{
    bool busy = false;
    bool read = false;
    // A loop that owns the default context reads and completes the calls itself: a thread
    // that read beside it could sleep past its answer, taken in by the loop meanwhile.
    {
        const DispatchTurn turn;
        if (!turn.Taken())
            return turn.HeldByALoop() ? Reading::kLoopRuns : Reading::kTurnHeld;
    }
    for (;;) {
        {
            const Connections connections(own.connection);
            const WaitingCallsUnlock unlocked;
            {
                const DBusGlibLock lock;
                if (read || SomethingToDispatch(connections, !own.announced)) {
                    // What a read left queued is dispatched before the sleep; the own
                    // connection last, so that drained tells of it. A loop that owns the
                    // default context dispatches it instead, and completes the call.
                    const DispatchTurn turn;
                    if (!turn.Taken())
                        return turn.HeldByALoop() ? Reading::kLoopRuns : Reading::kTurnHeld;
                    for (int i = connections.Count() - 1; i >= 0; --i)
                        drained = DispatchQueued(connections[i]) == DBUS_DISPATCH_COMPLETE;
                }
                completed = dbus_pending_call_get_completed(pending);
            }
            read = !completed && !deadline.Passed() && !EndedOnRecord(own);
            // After the sleep, whatever woke it, the next turn looks with the turn held.
            if (read) {
                SleepAndRead(connections, own, deadline, busy);
                drained = false;
                // The own answer that the read queued is taken at once; the next turn
                // dispatches whatever else is queued.
                if (own.queued.load() && TakeQueuedAnswer(own.connection, pending, &read, connections.Count() > 1)) {
                    completed = true;
                    drained = !read;
                }
            }
        }
        if ((completed && !read) || own.answer || own.settled || deadline.Passed())
            return Reading::kEnded;
    }
}

// Takes the answers first in the connection's queue, read there by this thread or by the
// loop and not yet dispatched, off the queue and hands each to the waiting call it answers,
// up to the own call's answer. No lock of the library's is held: libdbus holds its
// dispatch for a borrowed message, and the loop may be dispatching, in a handler that
// calls through the library. Returns whether it stopped at a message that no waiting call
// awaits, which only a dispatch takes off the queue.
bool HandOverAnswersAtHead(DBusConnection* connection, dbus_uint32_t ownSerial)
{
    // On a lost connection libdbus's borrow fails a check (and aborts) when another thread
    // empties the queue meanwhile: that connection is left to the loop.
    if (!dbus_connection_get_is_connected(connection))
        return false;
    bool othersHanded = false;
    bool blocked = false;
    for (bool ownHanded = false; !ownHanded;) {
        DBusMessage* head = dbus_connection_borrow_message(connection);
        if (!head)
            break;
        // Taking the last message off a lost connection's queue makes libdbus handle the
        // loss on this thread, maybe while the loop handles it too (a crash): a message
        // given back leaves the queue as it was, and the loss to the loop.
        if (!dbus_connection_get_is_connected(connection)) {
            blocked = !IsAwaited(connection, head);
            dbus_connection_return_message(connection, head);
            break;
        }
        // Handed over while still borrowed: libdbus's dispatch waits for the borrow, so the
        // loop cannot complete the call with a later answer (the peer's second) between the
        // look and the hand-over, and the hand-over never follows a completion.
        const bool own = dbus_message_get_reply_serial(head) == ownSerial;
        dbus_message_ref(head);
        if (!HandOverAnswer(connection, head)) {
            dbus_message_unref(head);
            dbus_connection_return_message(connection, head);
            blocked = true;
            break;
        }
        // The call may have taken its answer and released it by now: head is only the
        // queue's reference, dropped once it is off the queue.
        dbus_connection_steal_borrowed_message(connection, head);
        dbus_message_unref(head);
        ownHanded = own;
        othersHanded = othersHanded || !own;
    }
    if (othersHanded)
        WakeSleepersUnlocked();
    return blocked;
}

// HandOverAnswersAtHead, but only while the loop is not dispatching: libdbus would hold the
// hand-over until the loop's handler ends, and meanwhile nobody would read the answers
// that come for the other waiting calls. Those the loop dispatches once it is free.
bool HandOverAtHeadUnlessDispatching(DBusConnection* connection, dbus_uint32_t ownSerial)
{
    return !LoopMayBeDispatching() && HandOverAnswersAtHead(connection, ownSerial);
}

// Beside a loop, for a waiting thread that does not read: a call sent while another thread
// held libdbus's I/O path stays queued, and libdbus arms no watch for it, so the loop does
// not write it either. Writes what is queued if the I/O path is free; true when something
// is still queued though the socket takes bytes (the path was busy: the thread looks again
// shortly). A full socket is left to the loop: libdbus's write here armed its watch. With
// WaitingCallsLock held.
bool StillUnsent(DBusConnection* connection)
{
    if (!dbus_connection_has_messages_to_send(connection))
        return false;
    const WaitingCallsUnlock unlocked;
    {
        const DBusGlibLock lock;
        // A lost connection is the loop's to handle (see HandOverAnswersAtHead).
        if (!dbus_connection_get_is_connected(connection))
            return false;
        dbus_connection_read_write(connection, 0);
        if (!dbus_connection_get_is_connected(connection) || !dbus_connection_has_messages_to_send(connection))
            return false;
    }
    int socket = -1;
    pollfd room = {-1, POLLOUT, 0};
    if (dbus_connection_get_socket(connection, &socket))
        room.fd = socket;
    return room.fd >= 0 && poll(&room, 1, 0) > 0;
}

// What became of a wait beside a loop.
enum class BesideLoop {
    kEnded,       // the own call ended or its deadline passed
    kLoopEnded,   // nobody owns the default context any more: the thread reads as without a loop
    kLeftToLoop,  // the connection is lost or closed, or no wake-up descriptor could be made
};

// Beside a loop that owns the default context, the reading thread sleeps in a poll of its
// own call's socket and the wake-up descriptor, and takes the answers of waiting calls off
// that connection itself when they come: the loop's dispatch completes the calls too (its
// notification writes the descriptor), but the loop's thread would stand between each
// answer and its caller, and it may be busy. Nothing is dispatched here. A lost connection is left to the loop, which
// asks libdbus about it first. Called and returns with WaitingCallsLock held.
BesideLoop ReadBesideLoop(WaitingCall& own, DBusPendingCall* pending, const Deadline& deadline)
{
    int socket = -1;
    const int wake = WakeDescriptor();
    if (wake < 0 || !dbus_connection_get_socket(own.connection, &socket))
        return BesideLoop::kLeftToLoop;
    bool blocked = false;
    {
        const WaitingCallsUnlock unlocked;
        // Without the library's time-outs on it, an answer that the loop's own read queues
        // is announced by libdbus's word that the queue is no longer empty.
        WatchLoopDispatchOf(own.connection, OwnTimeoutsOf(own.connection) ? nullptr : WakeReaderBesideLoop);
        // The reader before it may have read this call's answer, or stopped at its own.
        blocked = HandOverAtHeadUnlessDispatching(own.connection, own.serial);
    }
    while (!Ended(own, pending) && !deadline.Passed()) {
        const WaitingCallsUnlock unlocked;
        // A message that only a dispatch takes off the queue stands before any answer: the
        // loop dispatches it, unless it has ended meanwhile, unannounced (a loop of the
        // daemon's own), which the short look finds.
        if (blocked && DispatchTurn().Taken())
            return BesideLoop::kLoopEnded;
        // A call sent while another thread held libdbus's I/O path stays queued, and libdbus
        // arms no watch for it: it is written here.
        const short events = dbus_connection_has_messages_to_send(own.connection) ? POLLIN | POLLOUT : POLLIN;
        pollfd fds[3] = {{socket, events, 0}, {wake, POLLIN, 0}, {ThreadWakeDescriptor(), POLLIN, 0}};
        const int ready =
            poll(fds, fds[2].fd >= 0 ? 3 : 2, deadline.MsWithin(blocked ? kBlockedHeadLookMs : kLoopLookMs));
        if (fds[1].revents)
            ClearWakeDescriptor();
        if (fds[2].revents)
            ClearThreadWakeDescriptor();
        if (fds[0].revents & (POLLHUP | POLLERR))
            return BesideLoop::kLeftToLoop;
        if (fds[0].revents) {
            const DBusGlibLock lock;
            if (!dbus_connection_get_is_connected(own.connection))
                return BesideLoop::kLeftToLoop;
            dbus_connection_read_write(own.connection, 0);
            if (!dbus_connection_get_is_connected(own.connection))
                return BesideLoop::kLeftToLoop;
        }
        blocked = HandOverAtHeadUnlessDispatching(own.connection, own.serial);
        // A loop that ends says so through the descriptor; the long look covers one that
        // is not the library's.
        if ((ready == 0 || fds[1].revents) && DispatchTurn().Taken())
            return BesideLoop::kLoopEnded;
    }
    return BesideLoop::kEnded;
}

// For a thread that owns the default context (a handler inside the loop's dispatch, or a
// reader's dispatch), which may dispatch nothing: reads and writes the own connection in
// reads that do not wait, sleeping in a poll of its socket and of the thread's own
// descriptor, until the call's answer is queued, its connection is lost or the deadline
// passes. It holds libdbus's I/O path for no longer than a read, so the calls of other
// threads are written out meanwhile. Called and returns with WaitingCallsLock held.
void AwaitOnOwnerThread(WaitingCall& own, DBusPendingCall* pending, const Deadline& deadline)
{
    bool busy = false;
    while (!Ended(own, pending) && !deadline.Passed()) {
        const WaitingCallsUnlock unlocked;
        int socket = -1;
        if (!dbus_connection_get_socket(own.connection, &socket))
            return;
        const short events = dbus_connection_has_messages_to_send(own.connection) ? POLLIN | POLLOUT : POLLIN;
        pollfd fds[2] = {{socket, events, 0}, {ThreadWakeDescriptor(), POLLIN, 0}};
        const int count = fds[1].fd >= 0 ? 2 : 1;
        const int ready = poll(fds, count, deadline.MsWithin(busy ? kBusyRetryMs : kSafetyLookMs));
        busy = false;
        if (count == 2 && fds[1].revents)
            ClearThreadWakeDescriptor();
        if (ready <= 0 || !fds[0].revents)
            continue;
        const DBusGlibLock lock;
        if (!dbus_connection_get_is_connected(own.connection))
            return;
        dbus_connection_read_write(own.connection, 0);
        if (!dbus_connection_get_is_connected(own.connection))
            return;
        // Still readable: another thread holds the I/O path and reads it.
        pollfd more = {socket, POLLIN, 0};
        busy = poll(&more, 1, 0) > 0;
    }
}

// Waits until the call ends (its answer, or its connection closed and emptied), the
// deadline passes; the answer, or null with error set. drained tells whether this thread's
// last dispatch left the open connection with nothing queued.
DBusMessage* AwaitAnswer(WaitingCall& own, DBusPendingCall* pending, const Deadline& callDeadline, bool ownerThread,
                         DBusError* error, bool& drained)
{
    constexpr Deadline kNone = {false, 0};
    bool completed = false;
    bool loopRuns = false;
    {
        const WaitingCallsLock lock;
        if (ownerThread)
            AwaitOnOwnerThread(own, pending, callDeadline);
        // Just sent: nobody can have completed it before this thread reads or sleeps, each of
        // which looks at the call first.
        bool first = true;
        while (!ownerThread && !own.answer && !own.settled && !AnswerQueued(own) &&
               (first || !(completed = dbus_pending_call_get_completed(pending))) &&
               (!callDeadline.Passed() || AnswerQueuedForTheLoop(own))) {
            first = false;
            const Deadline& deadline = callDeadline.Passed() ? kNone : callDeadline;
            // Beside a loop the thread dispatches nothing until the loop has ended.
            if (loopRuns) {
                const DispatchTurn turn;
                loopRuns = !turn.Taken() && turn.HeldByALoop();
            }
            // Beside a loop the loop, or the hand-over at the queue's head, completes the call.
            own.takesQueued = !loopRuns && !ReaderIsBesideLoop();
            if (!loopRuns && !SomeoneReads()) {
                SetReading(true);
                const Reading reading = ReadForWaitingCalls(own, pending, deadline, completed, drained);
                SetReading(false);
                WakeSleepers();  // another waiting call may read now
                if (reading == Reading::kEnded)
                    break;
                if (reading == Reading::kTurnHeld) {
                    // The thread in its turn wakes this one when it gives the turn up.
                    AwaitTurn();
                    if (!DispatchTurn().Taken() && !Ended(own, pending))
                        SleepUntilWoken(deadline.Within(kSafetyLookMs));
                    continue;
                }
                loopRuns = true;
                own.takesQueued = false;
            }
            // Another thread reads, or a loop does, and completes the call. Beside a loop
            // one waiting thread reads for its own answer, the others wait for the
            // notification; the library's loop says when it ends.
            if (!own.notified)
                own.notified = dbus_pending_call_set_notify(pending, OnCallCompleted, nullptr, nullptr);
            if (loopRuns && (own.notified || own.announced) && !SomeoneReads()) {
                SetReading(true, true);
                const BesideLoop reading = ReadBesideLoop(own, pending, deadline);
                SetReading(false);
                WakeSleepers();  // another waiting call may read now
                // Without the loop the thread takes its queued answers itself: one that the
                // read beside the loop queued behind a message for the loop ends the wait now.
                if (reading == BesideLoop::kLoopEnded) {
                    loopRuns = false;
                    own.takesQueued = !ReaderIsBesideLoop();
                }
                // The loop dispatches whatever else is queued.
                drained = reading == BesideLoop::kEnded;
                if (reading != BesideLoop::kLeftToLoop)
                    continue;
            }
            if (!Ended(own, pending)) {
                const bool unsent = loopRuns && StillUnsent(own.connection);
                SleepUntilWoken(deadline.Within(unsent                                        ? kBusyRetryMs
                                                : (own.notified || own.announced) && loopRuns ? kLoopLookMs
                                                                                              : kSafetyLookMs));
            }
        }
        RemoveWaitingCall(&own);
    }
    if (!completed && !own.answer && AnswerQueued(own))
        completed = TakeQueuedAnswer(own.connection, pending);
    if (!completed) {
        // Also for an answer taken off the queue for the call: libdbus keeps the call open
        // until it is cancelled.
        dbus_pending_call_cancel(pending);
        // An answer that completed the call in the instant before the cancel still counts.
        completed = !own.answer && dbus_pending_call_get_completed(pending);
    }
    DBusMessage* reply = completed ? dbus_pending_call_steal_reply(pending) : nullptr;
    // libdbus before 1.13 takes any message that names the call's serial as its reply
    // serial for its answer, a signal too, which any peer can send: that is no answer.
    if (reply && !IsAnswer(reply))
        dbus_clear_message(&reply);
    // An answer handed over came before any that completed the call: it is only handed
    // over while the call is not completed (HandOverAnswer).
    if (own.answer) {
        if (reply)
            dbus_message_unref(reply);
        reply = own.answer;
    }
    if (!reply) {
        if (!own.settled && dbus_connection_get_is_connected(own.connection))
            dbus_set_error_const(error, DBUS_ERROR_NO_REPLY, kNoReplyText);
        else
            dbus_set_error_const(error, DBUS_ERROR_DISCONNECTED, kDisconnectedText);
        return nullptr;
    }
    if (dbus_set_error_from_message(error, reply)) {
        dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

// SendAndWaitForReply without the dispatch after it; drained tells whether the wait left
// the open connection with nothing queued.
DBusMessage* SendAndWait(DBusConnection* connection, DBusMessage* call, int timeout, DBusError* error, bool& drained)
{
    // libdbus aborts on a time-out below -1; any negative one means its default.
    timeout = std::max(timeout, -1);
    const bool owner = g_main_context_is_owner(g_main_context_default());
    const CallOnLoopThread onLoopThread(owner);
    const Deadline deadline = DeadlineAfter(timeout);
    DBusPendingCall* pending = nullptr;
    WaitingCall own;
    own.connection = connection;
    own.wakeFd = ThreadWakeDescriptor();
    {
        // On the record from the send on, so that an answer taken off a closed queue by
        // another thread in the meantime finds its call.
        const DBusGlibLock libdbus;
        // With the library's time-out functions on the connection the call's time-out is
        // never armed, and tells the call when its answer is queued; without them (no
        // memory) a time-out would go to dbus-glib's glue, which is not safe against a
        // loop on another thread: the call then has none, and a thread inside the loop's
        // dispatch waits as libdbus does, on its own thread.
        const bool announced = OwnTimeoutsOf(connection);
        if (!announced && owner) {
            DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, timeout, error);
            WakeWaitingCalls();  // it read, maybe past other calls' answers
            return reply;
        }
        if (!owner && HungUpBesideALoop(connection)) {
            dbus_set_error_const(error, DBUS_ERROR_DISCONNECTED, "Connection is closed");
            return nullptr;
        }
        const WaitingCallsLock lock;
        const CallTimeoutClaim claim(&own);
        if (!dbus_connection_send_with_reply(connection, call, &pending,
                                             announced ? kTakeBoundMs : DBUS_TIMEOUT_INFINITE)) {
            dbus_set_error_const(error, DBUS_ERROR_NO_MEMORY, "Not enough memory");
            return nullptr;
        }
        if (!pending) {
            dbus_set_error_const(error, DBUS_ERROR_DISCONNECTED, "Connection is closed");
            return nullptr;
        }
        own.serial = dbus_message_get_serial(call);
        own.pending = pending;
        // Whoever reads the call's answer (a loop, maybe one the daemon started unannounced,
        // or another waiting thread) tells this one through the time-out; without it, the
        // completion does. Without either (no memory) the call is still looked at every
        // kSafetyLookMs.
        if (!own.announced)
            own.notified = dbus_pending_call_set_notify(pending, OnCallCompleted, nullptr, nullptr);
        AddWaitingCall(&own);
        // A reader asleep takes this connection into its poll, and what is left to write.
        if (SomeoneReads())
            WakeReader();
    }
    DBusMessage* reply = AwaitAnswer(own, pending, deadline, owner, error, drained);
    dbus_pending_call_unref(pending);
    return reply;
}

}  // namespace

DBusMessage* SendAndWaitForReply(DBusConnection* connection, DBusMessage* call, int timeout, DBusError* error)
{
    bool drained = false;
    DBusMessage* reply = SendAndWait(connection, call, timeout, error, drained);
    // A wait that read for itself has just dispatched everything queued.
    if (!drained)
        DispatchQueuedWithoutMainLoop(connection);
    return reply;
}

}  // namespace detail
}  // namespace vexanetsdk
