// SPDX-License-Identifier: MIT
// The hostile peer: a private connection of plain libdbus that owns kPeerName, is called
// by the library's clients, and sends whatever the input says. It dispatches nothing:
// it reads its messages off the queue itself.
#ifndef VEXA_FUZZ_HOSTILE_PEER_H
#define VEXA_FUZZ_HOSTILE_PEER_H

#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

class Peer {
public:
    // server: the library's unique name, whose calls the peer takes and whose answers it awaits.
    explicit Peer(const std::string& server);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const std::string& Unique() const { return m_unique; }

    struct Call {
        dbus_uint32_t serial;
        std::string tag;  // the call's one argument
    };
    // Reads until count calls from the library have come; false at the time-out.
    bool AwaitCalls(size_t count, std::chrono::milliseconds timeout);
    // The calls that came, in the order of their tags, and forgets them.
    std::vector<Call> TakeCalls();

    // Queues message; its serial.
    dbus_uint32_t Send(DBusMessage* message);
    // Answers call with a string, as a method return to the library's unique name.
    void Answer(const Call& call, const std::string& text);
    // Broadcasts a proper Hola: from kPeerName's owner at kPath, with kServerName as interface.
    void SendHola();
    // Sends Sync(magic, count) to the subscriber's unique name.
    void SendSync(const std::string& subscriber, uint64_t magic, uint32_t count);
    // Calls the server's Ping and reads until its answer; true when that was "pong" from
    // the server within the time-out. serial is the call's.
    bool PingServer(std::chrono::milliseconds timeout, dbus_uint32_t& serial);
    // What the last PingServer got: "no answer", or the answer's error name (or "a return") and text.
    const std::string& PingAnswer() const { return m_pingWhy; }

private:
    template <typename Done>
    bool ReadUntil(Done done, std::chrono::milliseconds timeout);
    void Take(DBusMessage* message);

    DBusConnection* m_connection = nullptr;
    std::string m_server;
    std::string m_unique;
    std::vector<Call> m_calls;
    dbus_uint32_t m_pingSerial = 0;
    int m_pingAnswer = 0;  // 0 none yet, 1 "pong", -1 anything else
    std::string m_pingWhy;
};

}  // namespace hostile

#endif
