// SPDX-License-Identifier: MIT
#include "waiting_calls.h"

#include "thread_state.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

namespace vexanetsdk {
namespace detail {

namespace {

// Plain POSIX ones, which thread checkers know: the lock needs no initialisation, and the
// condition, on the monotonic clock, and the descriptor are set up on first use, so nothing
// runs at load time.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed;
pthread_once_t g_setUpOnce = PTHREAD_ONCE_INIT;
WaitingCall* g_calls = nullptr;
std::atomic<bool> g_reading{false};
std::atomic<bool> g_readingBesideLoop{false};
std::atomic<int> g_callCount{0};  // read without the lock
std::atomic<bool> g_turnAwaited{false};
// Whether this thread holds the lock: the dispatch turn is given up with and without it.
VEXA_THREAD_LOCAL bool t_holdsLock = false;
// Whether this thread is the one that reads: its own dispatch needs no wake-up of it.
VEXA_THREAD_LOCAL bool t_reads = false;
int g_wakeDescriptor = -1;

// A descriptor of each waiting thread's own, so that a wake-up reaches that thread alone
// and is never lost: it stays counted until the thread takes it. -2: not made yet. Closed
// when the thread ends, through a key whose value holds the descriptor.
VEXA_THREAD_LOCAL int t_wakeFd = -2;
pthread_key_t g_wakeKey;
pthread_once_t g_wakeKeyOnce = PTHREAD_ONCE_INIT;

void CloseThreadWake(void* value)
{
    auto* fd = static_cast<int*>(value);
    close(*fd);
    delete fd;
}
void MakeWakeKey() { pthread_key_create(&g_wakeKey, CloseThreadWake); }

void Write(int fd)
{
    const uint64_t one = 1;
    if (fd >= 0)
        while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
}

void Drain(int fd)
{
    uint64_t count = 0;
    if (fd >= 0)
        while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
}

void SetUp()
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&g_changed, &attributes);
    pthread_condattr_destroy(&attributes);
    // Close-on-exec: the SDK's exec starts programs.
    g_wakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void EnsureSetUp() { pthread_once(&g_setUpOnce, SetUp); }

// libdbus's own no-reply error, queued for every open call when it finds the connection
// closed, names no sender; every message that came through the bus names one.
bool IsLibdbusOwnNoReply(DBusMessage* message)
{
    return !dbus_message_get_sender(message) && dbus_message_is_error(message, DBUS_ERROR_NO_REPLY);
}

// The call on connection that message answers, with the lock held; null when none waits
// for it. A call that libdbus has completed (with an earlier answer, which the loop
// dispatched) waits for no other: a peer that answers twice has its first answer returned.
WaitingCall* CallAnsweredBy(DBusConnection* connection, DBusMessage* message)
{
    const int type = dbus_message_get_type(message);
    if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && (type != DBUS_MESSAGE_TYPE_ERROR || IsLibdbusOwnNoReply(message)))
        return nullptr;
    // On an open connection a call that takes its queued answer itself finds it in the
    // queue; a closed one's queue is emptied, and every answer in it handed over.
    const dbus_uint32_t serial = dbus_message_get_reply_serial(message);
    for (WaitingCall* call = g_calls; call; call = call->next)
        if (call->connection == connection && call->serial == serial && !call->answer &&
            !(call->announced && call->takesQueued && dbus_connection_get_is_connected(connection)) &&
            !(call->pending && dbus_pending_call_get_completed(call->pending)))
            return call;
    return nullptr;
}

}  // namespace

WaitingCallsLock::WaitingCallsLock()
{
    EnsureSetUp();
    pthread_mutex_lock(&g_mutex);
    t_holdsLock = true;
}

WaitingCallsLock::~WaitingCallsLock()
{
    t_holdsLock = false;
    pthread_mutex_unlock(&g_mutex);
}

WaitingCallsUnlock::WaitingCallsUnlock()
{
    t_holdsLock = false;
    pthread_mutex_unlock(&g_mutex);
}

WaitingCallsUnlock::~WaitingCallsUnlock()
{
    pthread_mutex_lock(&g_mutex);
    t_holdsLock = true;
}

void AddWaitingCall(WaitingCall* call)
{
    call->next = g_calls;
    g_calls = call;
    g_callCount.fetch_add(1, std::memory_order_relaxed);
}

void RemoveWaitingCall(const WaitingCall* call)
{
    for (WaitingCall** link = &g_calls; *link; link = &(*link)->next)
        if (*link == call) {
            *link = call->next;
            g_callCount.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
}

WaitingCall* FirstWaitingCall() { return g_calls; }

int ThreadWakeDescriptor()
{
    if (t_wakeFd != -2)
        return t_wakeFd;
    t_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // the SDK's exec starts programs
    if (t_wakeFd < 0)
        return t_wakeFd;
    pthread_once(&g_wakeKeyOnce, MakeWakeKey);
    int* held = new (std::nothrow) int(t_wakeFd);
    if (!held || pthread_setspecific(g_wakeKey, held) != 0) {
        delete held;
        close(t_wakeFd);  // it could not be closed with the thread
        t_wakeFd = -1;
    }
    return t_wakeFd;
}

void ClearThreadWakeDescriptor() { Drain(t_wakeFd); }

void SleepUntilWoken(gint64 until)
{
    const int fd = ThreadWakeDescriptor();
    if (fd < 0) {
        const timespec at = {static_cast<time_t>(until / G_USEC_PER_SEC),
                             static_cast<long>(until % G_USEC_PER_SEC) * 1000};
        pthread_cond_timedwait(&g_changed, &g_mutex, &at);
        return;
    }
    const gint64 left = std::max<gint64>(0, (until - g_get_monotonic_time() + 999) / 1000);
    pollfd woken = {fd, POLLIN, 0};
    t_holdsLock = false;
    pthread_mutex_unlock(&g_mutex);
    if (poll(&woken, 1, static_cast<int>(std::min<gint64>(left, INT32_MAX))) > 0)
        Drain(fd);
    pthread_mutex_lock(&g_mutex);
    t_holdsLock = true;
}

void WakeSleepers()
{
    for (const WaitingCall* call = g_calls; call; call = call->next)
        if (call->wakeFd != t_wakeFd)
            Write(call->wakeFd);
    pthread_cond_broadcast(&g_changed);
}

void WakeSleepersUnlocked()
{
    const WaitingCallsLock lock;
    WakeSleepers();
}

void MarkAnswerQueued(WaitingCall* call)
{
    call->queued.store(true);
    // The waiting thread's own read needs no wake-up of it.
    if (call->wakeFd != t_wakeFd)
        Write(call->wakeFd);
}

// The flag and the turn are a pair that two threads write and read crosswise: the
// fences keep each thread's write before its read, so that either the waiter takes the
// turn or the thread that gave it up sees the flag.
void AwaitTurn()
{
    g_turnAwaited.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void TurnPassed()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!g_turnAwaited.load(std::memory_order_relaxed) || !g_turnAwaited.exchange(false))
        return;
    if (t_holdsLock)
        WakeSleepers();
    else
        WakeSleepersUnlocked();
}

bool SomeoneReads() { return g_reading.load(std::memory_order_relaxed); }

bool ReaderIsBesideLoop() { return g_readingBesideLoop.load(std::memory_order_relaxed); }

void SetReading(bool reading, bool besideLoop)
{
    t_reads = reading;
    g_reading.store(reading, std::memory_order_relaxed);
    g_readingBesideLoop.store(reading && besideLoop, std::memory_order_relaxed);
}

void WakeOnCompletion(DBusPendingCall* pending)
{
    // libdbus marks the call completed without its own lock before it tells: the claim is
    // read under the record's lock, which the reader holds from its claim to its last look
    // at the call, so either it sees the call completed or it is woken here. A completion
    // on another thread than the reader's (a loop, maybe one the daemon has just started
    // unannounced) wakes the reader out of its poll; the reader's own dispatch needs no
    // wake-up, which would only end its next sleep at once.
    const WaitingCallsLock lock;
    if (g_reading.load(std::memory_order_relaxed) && !t_reads)
        WakeReader();
    for (const WaitingCall* call = g_calls; call; call = call->next)
        if (call->pending == pending) {
            if (call->wakeFd != t_wakeFd)
                Write(call->wakeFd);
            break;
        }
    pthread_cond_broadcast(&g_changed);  // for a thread without a descriptor of its own
}

void WakeReaderBesideLoop()
{
    if (g_readingBesideLoop.load(std::memory_order_relaxed) && !t_reads)
        WakeReader();
}

int WakeDescriptor()
{
    EnsureSetUp();
    return g_wakeDescriptor;
}

void ClearWakeDescriptor()
{
    uint64_t count = 0;
    if (g_wakeDescriptor >= 0)
        while (read(g_wakeDescriptor, &count, sizeof count) < 0 && errno == EINTR) {
        }
}

void WakeReader()
{
    EnsureSetUp();
    const uint64_t one = 1;
    if (g_wakeDescriptor >= 0)
        while (write(g_wakeDescriptor, &one, sizeof one) < 0 && errno == EINTR) {
        }
}

void WakeWaitingCalls()
{
    // Most calls of a process are made with nobody else waiting: that costs two loads.
    if (!g_reading.load(std::memory_order_relaxed) && g_callCount.load(std::memory_order_relaxed) == 0)
        return;
    WakeReader();
    WakeSleepersUnlocked();
}

namespace {
gboolean WakeWaitingCallsFromLoop(gpointer)
{
    WakeWaitingCalls();
    return G_SOURCE_REMOVE;
}
}  // namespace

void WakeWaitingCallsOnceLoopRuns()
{
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, WakeWaitingCallsFromLoop, nullptr, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);  // the context releases it once it has run
}

bool IsAwaited(DBusConnection* connection, DBusMessage* message)
{
    const WaitingCallsLock lock;
    return CallAnsweredBy(connection, message) != nullptr;
}

bool HandOverAnswer(DBusConnection* connection, DBusMessage* message)
{
    const WaitingCallsLock lock;
    WaitingCall* call = CallAnsweredBy(connection, message);
    if (call)
        call->answer = message;
    return call != nullptr;
}

void SettleCallsOn(DBusConnection* connection)
{
    const WaitingCallsLock lock;
    for (WaitingCall* call = g_calls; call; call = call->next)
        if (call->connection == connection)
            call->settled = true;
    WakeSleepers();
}

}  // namespace detail
}  // namespace vexanetsdk
