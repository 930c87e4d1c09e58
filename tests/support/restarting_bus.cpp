// SPDX-License-Identifier: MIT
#include "restarting_bus.h"

#include <unistd.h>

#include <fstream>

#include "wait.h"

namespace testsupport {

// Keeps a private bus at a fixed socket path in a temporary folder, so that it can be killed and
// started again at the same address. A child process gets that address and the folder through
// Env(). Messages to the child are files that Tell() creates there; messages back are words in its
// output, which ChildSays() waits for. RestartWhenChildSays() joins these into one round: served,
// kill, down, start.
RestartingBus::RestartingBus(const std::string& config)
    : m_dir(MakeTempDir()), m_bus(config, {}, "unix:path=" + m_dir + "/bus"), m_lastStartMs(NowMs())
{
}

RestartingBus::~RestartingBus()
{
    m_bus.Kill();
    // The killed daemon leaves its socket behind, and rmdir needs an empty folder.
    unlink((m_dir + "/bus").c_str());
    for (const std::string& word : m_told)
        unlink((m_dir + "/" + word).c_str());
    rmdir(m_dir.c_str());
}

std::map<std::string, std::string> RestartingBus::Env() const
{
    return {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir + "/bus"}, {"VEXA_RESTART_DIR", m_dir}};
}

void RestartingBus::Kill() { m_bus.Kill(); }

long long RestartingBus::StartAgain()
{
    m_bus.StartAgain();
    // Taken after the new daemon has printed its address, so its start-up does not count towards
    // the child's time to resume.
    m_lastStartMs = NowMs();
    return m_lastStartMs;
}

long long RestartingBus::Restart()
{
    Kill();
    return StartAgain();
}

void RestartingBus::Tell(const std::string& word)
{
    // Remembered so that the destructor can remove the file.
    m_told.insert(word);
    std::ofstream(m_dir + "/" + word).put('\n');
}

::testing::AssertionResult RestartingBus::RestartWhenChildSays(ChildProcess& child, std::chrono::milliseconds timeout,
                                                               const std::function<void()>& afterKill,
                                                               const std::string& served, const std::string& down)
{
    ::testing::AssertionResult said = ChildSays(child, served, timeout);
    if (!said)
        return said;
    Kill();
    // An empty std::function throws when called, so the hook is optional only through this test.
    if (afterKill)
        afterKill();
    said = ChildSays(child, down, timeout);
    // On this failure the bus stays down.
    if (!said)
        return said;
    StartAgain();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ChildSays(ChildProcess& child, const std::string& word, std::chrono::milliseconds timeout)
{
    // The whole output is searched, so a word printed in an earlier round matches at once.
    if (child.WaitForOutput(word, timeout))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the child did not say \"" << word << "\":\n" << child.Output();
}

::testing::AssertionResult ChildResumesWithin(ChildProcess& child, long long restartedMs, long long withinMs,
                                              std::chrono::milliseconds timeout)
{
    ::testing::AssertionResult said = ChildSays(child, "RESUMED", timeout);
    if (!said)
        return said;
    const long long tookMs = NowMs() - restartedMs;
    // The limit is exclusive: 500 ms against a limit of 500 fails.
    if (tookMs >= withinMs)
        return ::testing::AssertionFailure()
               << "served again " << tookMs << " ms after the bus was back, not within " << withinMs << " ms";
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport
