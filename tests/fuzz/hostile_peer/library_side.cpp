// SPDX-License-Identifier: MIT
#include "library_side.h"

#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>

#include "names.h"
#include "target_object.h"
#include "vexanetsdk/dbus_client.h"

namespace hostile {

namespace {

[[noreturn]] void Fail(const char* what)
{
    // Called from the constructor, the destructor and the callers' threads; aborting ends the
    // process from any of them, where the fuzzer sees it.
    std::fprintf(stderr, "library side: %s\n", what);
    std::abort();
}

}  // namespace

// One client and its thread. StartCall sets asked and busy together; the thread clears asked when
// it takes the call and busy only once the result is stored. Each is held by pointer, so its
// address stays fixed while the vector grows.
struct LibrarySide::Caller {
    vexanetsdk::dbus::DBusClient client{kPeerName, kPeerPath, kPeerInterface, DBUS_BUS_SESSION};
    std::thread thread;
    // With the side's mutex held.
    bool asked = false;
    bool busy = false;
    int timeoutMs = 0;
    std::string tag;
    CallResult result;
};

LibrarySide::LibrarySide()
{
    DBusError error;
    dbus_error_init(&error);
    // The shared connection that the server and the clients take: every broadcast signal
    // comes to it, and the object's filter comes before the library's.
    DBusConnection* shared = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (!shared)
        Fail("no bus");
    WatchDispatch(shared);
    // With an error argument the call waits for the bus's reply, so a refused rule shows up in the
    // check below.
    dbus_bus_add_match(shared, "type='signal'", &error);
    if (dbus_error_is_set(&error))
        Fail("no match rule");
    // The name belongs to the connection, so it is copied before the reference is dropped. A
    // shared connection is only unreferenced, never closed.
    m_unique = dbus_bus_get_unique_name(shared);
    dbus_connection_unref(shared);

    m_object = NewTargetObject();
    m_server = std::make_unique<vexanetsdk::dbus::DBusServer>(kServerName, kPath, DBUS_BUS_SESSION);
    ServeFor(m_server.get(), m_unique);
    if (!m_server->Initialize(TargetObjectType(), TargetObjectInfo(), m_object))
        Fail("Initialize failed");
    // Threads start only after Initialize has succeeded, as Serve uses m_server without a lock.
    m_loop = std::thread([this] { Serve(); });
    for (size_t i = 0; i < kCallers; ++i) {
        m_callers.push_back(std::make_unique<Caller>());
        Caller* caller = m_callers.back().get();
        caller->thread = std::thread([this, caller] {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                m_changed.wait(lock, [&] { return caller->asked || m_stopping; });
                // Stopping wins over a call asked for but not yet taken.
                if (m_stopping)
                    return;
                caller->asked = false;
                // The request is copied out so that the mutex is free during the call, which may
                // block until its time-out; other callers and AwaitCalls go on meanwhile.
                const int timeoutMs = caller->timeoutMs;
                const std::string tag = caller->tag;
                lock.unlock();
                CallResult result;
                auto& client = caller->client;
                if (client.NewMessage(kAnswerMethod) != 0 || client.Append(tag) != 0)
                    Fail("could not build a call");
                result.sent = client.SendMessage(true, timeoutMs);
                // After a failed send, read stays 1 and the value "untouched".
                if (result.sent == 0)
                    result.read = client.GetReply(result.value);
                lock.lock();
                // The result is stored before busy is cleared, under one lock, so ResultOf after a
                // successful AwaitCalls sees the new one.
                caller->result = result;
                caller->busy = false;
                m_changed.notify_all();
            }
        });
    }
}

void LibrarySide::Serve()
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                break;
        }
        m_server->StartLoop();
    }
    // Set after the last run has returned; the destructor stops quitting the loop once it sees
    // this.
    m_loopEnded = true;
}

LibrarySide::~LibrarySide()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
    }
    // Callers are joined while the server and its loop still exist; a call under way is waited
    // for.
    for (auto& caller : m_callers)
        caller->thread.join();
    // A quit that comes between two runs finds no loop: quit until the thread has seen the stop.
    for (int i = 0; i < 2000 && !m_loopEnded; ++i) {
        m_server->QuitLoop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!m_loopEnded)
        Fail("the loop did not end");
    m_loop.join();
    m_callers.clear();
    // The server was given the object, so it goes before the object's reference is dropped.
    m_server.reset();
    g_object_unref(m_object);
}

void LibrarySide::StartCall(size_t index, int timeoutMs, const std::string& tag)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Caller& caller = *m_callers.at(index);
    // Meant for an idle caller: the end of an earlier call would clear busy while this one is
    // still to run. An index of kCallers or more throws.
    caller.asked = caller.busy = true;
    caller.timeoutMs = timeoutMs;
    caller.tag = tag;
    // Callers and AwaitCalls wait on one condition variable, so waking a single thread could pick
    // the wrong one.
    m_changed.notify_all();
}

bool LibrarySide::AwaitCalls(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        for (const auto& caller : m_callers)
            if (caller->busy)
                return false;
        return true;
    });
}

CallResult LibrarySide::ResultOf(size_t index)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A copy; while the caller is busy it is still the previous call's result.
    return m_callers.at(index)->result;
}

void LibrarySide::SendSignal(const char* member)
{
    if (m_server->NewSignal(member) != 0 || m_server->SendSignal() != 0)
        Fail("the server could not send a signal");
}

}  // namespace hostile
