// SPDX-License-Identifier: MIT
// Programs a test starts: output goes to a file of their own, every wait is
// bounded, and a program still running is killed by its PID when its object goes.
// Each program gets PR_SET_PDEATHSIG, so it also ends when the test process dies.
#ifndef VEXA_TEST_PROCESS_H
#define VEXA_TEST_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tied_fork.h"

namespace testsupport {

class ChildProcess {
public:
    // argv[0] is the program's path. env entries are set on top of this process's
    // environment; an entry whose value is kUnset removes the variable.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Running();
    // All that the program wrote to stdout and stderr so far.
    std::string Output() const;
    // Waits until the output holds text; false after the time-out or once the program has ended without it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Exit code, 128 + signal for a signal, or -1 when it is still running after the time-out.
    int WaitExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after a grace period; returns the exit status as WaitExit.
    int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    void Kill();

private:
    pid_t m_pid = -1;
    int m_status = -1;
    bool m_reaped = false;
    std::string m_outputPath;
};

// Marker for env values: remove the variable in the child.
extern const char kUnset[];

// The path of this test program, for re-running one of its child scenarios.
std::string SelfPath();

// The command line that runs only the disabled test `Suite.DISABLED_Name` of this program:
// a scenario that needs a process of its own.
std::vector<std::string> ChildScenarioArgv(const std::string& fullTestName);

std::string MakeTempDir();

// Sends sig to the process root and its descendants: dbus-broker's launcher runs the
// broker as a child of its own.
void SignalProcessTree(pid_t root, int sig);

}  // namespace testsupport

#endif
