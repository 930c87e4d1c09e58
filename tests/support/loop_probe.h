// SPDX-License-Identifier: MIT
// Whether a process's main loop runs: libdbus answers org.freedesktop.DBus.Peer.Ping
// on a connection only while something dispatches it, so an answered Ping is the
// event a test waits for before it acts on a process "inside its loop".
#ifndef VEXA_TEST_LOOP_PROBE_H
#define VEXA_TEST_LOOP_PROBE_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>

#include "peer.h"
#include "wait.h"

namespace testsupport {

// The unique name of the session-bus connection that process pid holds, or "".
inline std::string UniqueNameOfProcess(pid_t pid, const std::map<std::string, std::string>& env)
{
    const CommandResult names = RunCommand({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                            "--object-path", "/", "--method", "org.freedesktop.DBus.ListNames"},
                                           env);
    const std::regex unique("':[0-9]+\\.[0-9]+'");
    for (std::sregex_iterator it(names.output.begin(), names.output.end(), unique), end; it != end; ++it) {
        const std::string name = it->str().substr(1, it->length() - 2);
        const CommandResult owner =
            RunCommand({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
                        "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name},
                       env);
        if (owner.code == 0 && owner.output == "(uint32 " + std::to_string(pid) + ",)\n")
            return name;
    }
    return "";
}

// Waits up to timeout until dest, a name on the session bus, answers a Ping.
inline bool WaitUntilDispatching(const std::string& dest, const std::map<std::string, std::string>& env,
                                 std::chrono::milliseconds timeout)
{
    return WaitUntil(
        [&] {
            return RunCommand({"/usr/bin/gdbus", "call", "--session", "--dest", dest, "--object-path", "/", "--timeout",
                               "1", "--method", "org.freedesktop.DBus.Peer.Ping"},
                              env)
                       .code == 0;
        },
        timeout, std::chrono::milliseconds(10));
}

// The same for the connection of process pid, once it has one.
inline bool WaitUntilDispatching(pid_t pid, const std::map<std::string, std::string>& env,
                                 std::chrono::milliseconds timeout)
{
    std::string name;
    return WaitUntil([&] { return !(name = UniqueNameOfProcess(pid, env)).empty(); }, timeout,
                     std::chrono::milliseconds(10)) &&
           WaitUntilDispatching(name, env, timeout);
}

}  // namespace testsupport

#endif
