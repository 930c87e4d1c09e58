// SPDX-License-Identifier: MIT
// The GIO peer service (tests/peer/peer.py) in a process of its own.
#ifndef VEXA_TEST_PEER_H
#define VEXA_TEST_PEER_H

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace testsupport {

extern const char kPeerPath[];       // "/org/example/Peer"
extern const char kPeerInterface[];  // "org.example.Peer"

class Peer {
public:
    // Starts the peer owning name on the bus ("session" or "system") and waits until it does;
    // env is added to its environment (to put it on another bus).
    explicit Peer(const std::string& name, const std::string& bus = "session",
                  const std::map<std::string, std::string>& env = {});
    ~Peer();

    const std::string& UniqueName() const { return m_uniqueName; }
    // The calls the peer received, one line each: "<member> <signature> noreply=<0|1> <body>".
    std::vector<std::string> Record() const;
    bool WaitForRecord(const std::string& line, std::chrono::milliseconds timeout) const;
    // Stops the peer by its PID; its name leaves the bus.
    void Stop();

private:
    std::string m_dir;
    std::string m_recordPath;
    std::string m_uniqueName;
    std::unique_ptr<ChildProcess> m_process;
};

// Runs a command to its end (bounded) and returns its exit code and output.
struct CommandResult {
    int code;
    std::string output;
};
CommandResult RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// gdbus call on the session bus to the peer's object; returns the exit code.
int GdbusCall(const std::string& dest, const std::string& method, const std::vector<std::string>& args = {});

}  // namespace testsupport

#endif
