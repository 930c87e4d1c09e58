// SPDX-License-Identifier: MIT
// A bus of the test's own at a socket path, killed and started again there, and the
// steps of a restart that a child scenario follows. The parent tells the child of a
// step by a file in the bus's folder ($VEXA_RESTART_DIR in Env()), the child the parent
// by a line of its output.
#ifndef VEXA_TEST_RESTARTING_BUS_H
#define VEXA_TEST_RESTARTING_BUS_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "private_bus.h"
#include "process.h"

namespace testsupport {

class RestartingBus {
public:
    // config: a file name under tests/bus/.
    explicit RestartingBus(const std::string& config = "permissive.conf");
    // Kills the daemon and removes its folder with the words told.
    ~RestartingBus();
    RestartingBus(const RestartingBus&) = delete;
    RestartingBus& operator=(const RestartingBus&) = delete;

    // The bus's address, without the daemon's GUID, which changes with each start, and
    // the folder of the words.
    std::map<std::string, std::string> Env() const;
    void Kill();
    // When the new daemon listens, in NowMs().
    long long StartAgain();
    // Kill and StartAgain.
    long long Restart();
    // When the daemon started last listened, in NowMs().
    long long LastStartMs() const { return m_lastStartMs; }
    void Tell(const std::string& word);

    // The restart as a child scenario follows it: once the child says `served` the bus
    // is killed and afterKill runs; once it says `down` the bus starts again. Fails, with
    // the child's output, when the child did not say so within timeout.
    ::testing::AssertionResult RestartWhenChildSays(ChildProcess& child, std::chrono::milliseconds timeout,
                                                    const std::function<void()>& afterKill = nullptr,
                                                    const std::string& served = "SERVED",
                                                    const std::string& down = "DOWN");

private:
    std::string m_dir;
    PrivateBus m_bus;
    std::set<std::string> m_told;
    long long m_lastStartMs;
};

// Whether child says `word` within timeout; when not, its output.
::testing::AssertionResult ChildSays(ChildProcess& child, const std::string& word, std::chrono::milliseconds timeout);

// Whether child says "RESUMED", served again on the new bus, within withinMs of restartedMs.
::testing::AssertionResult ChildResumesWithin(ChildProcess& child, long long restartedMs, long long withinMs,
                                              std::chrono::milliseconds timeout);

}  // namespace testsupport

#endif
