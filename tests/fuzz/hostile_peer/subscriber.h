// SPDX-License-Identifier: MIT
// The Hola subscriber, a daemon of its own: this program started again with
// kSubscriberRole set, which subscribes with DBusClient::AddSignalHandler on its main
// thread and never returns. Its log lines and a line per Sync signal come back to the
// fuzzer through a pipe.
#ifndef VEXA_FUZZ_HOSTILE_SUBSCRIBER_H
#define VEXA_FUZZ_HOSTILE_SUBSCRIBER_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace hostile {

constexpr char kSubscriberRole[] = "VEXA_HOSTILE_SUBSCRIBER";

// In the started program, when the role's variable ("<descriptor> <magic>") is set.
[[noreturn]] void RunSubscriber(const char* role);

class Subscriber {
public:
    // Starts the program and waits for its unique name. magic marks the peer's Syncs.
    explicit Subscriber(uint64_t magic);
    // Stops it by its PID.
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    const std::string& Unique() const { return m_unique; }
    pid_t Pid() const { return m_pid; }

    // Reads its lines until it has reported the peer's Sync number peerSync from peer and
    // serverSyncs Syncs in all from server, counting the Hola lines on the way. False at
    // the time-out, or once the program has gone.
    bool AwaitSyncs(const std::string& peer, uint32_t peerSync, const std::string& server, size_t serverSyncs,
                    size_t& holas, std::chrono::milliseconds timeout);
    // After a false AwaitSyncs: why (gone, with its exit status, or late).
    std::string WhyNot();

private:
    bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_lines = -1;
    bool m_gone = false;  // its end of the pipe is closed
    std::string m_buffer;
    std::string m_unique;
    size_t m_serverSyncs = 0;
};

}  // namespace hostile

#endif
