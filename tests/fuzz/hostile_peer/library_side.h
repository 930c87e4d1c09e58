// SPDX-License-Identifier: MIT
// The library's side of the bus, as a daemon holds it: a server that owns kServerName
// and exports the target object, its loop on a thread of its own (run again after each
// Quit), and clients on threads of their own whose calls wait for the peer's answers.
#ifndef VEXA_FUZZ_HOSTILE_LIBRARY_SIDE_H
#define VEXA_FUZZ_HOSTILE_LIBRARY_SIDE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glib-object.h>

#include "vexanetsdk/dbus_server.h"

namespace hostile {

constexpr size_t kCallers = 3;

struct CallResult {
    int sent = 0;                     // SendMessage's result
    int read = 1;                     // GetReply's, when SendMessage gave 0
    std::string value = "untouched";  // GetReply's output
};

class LibrarySide {
public:
    LibrarySide();
    // Ends the loop and the callers' threads.
    ~LibrarySide();
    LibrarySide(const LibrarySide&) = delete;
    LibrarySide& operator=(const LibrarySide&) = delete;

    const std::string& Unique() const { return m_unique; }

    // Caller `index` calls the peer's Answer(tag) with the time-out, on its thread.
    void StartCall(size_t index, int timeoutMs, const std::string& tag);
    // Waits until every call started has returned; false at the time-out.
    bool AwaitCalls(std::chrono::milliseconds timeout);
    CallResult ResultOf(size_t index);
    // The server's NewSignal and SendSignal, on the calling thread.
    void SendSignal(const char* member);

private:
    struct Caller;
    void Serve();

    GObject* m_object = nullptr;
    std::unique_ptr<vexanetsdk::dbus::DBusServer> m_server;
    std::string m_unique;
    std::thread m_loop;
    bool m_stopping = false;  // with m_mutex held
    std::atomic<bool> m_loopEnded{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Caller>> m_callers;
};

}  // namespace hostile

#endif
