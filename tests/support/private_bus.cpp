// SPDX-License-Identifier: MIT
#include "private_bus.h"

#include "process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifndef VEXA_TEST_SOURCE_DIR
#error "VEXA_TEST_SOURCE_DIR must name the tests folder"
#endif

namespace testsupport {

// Starts a bus daemon as a child process and learns its address through a pipe. Start() forks,
// runs the program that BusDaemonProgram() picks, and returns only after a full address line has
// arrived; otherwise it kills the child and throws. m_pid is above zero exactly while there is a
// child to reap, and Kill(), StartAgain() and the destructor all go by it. StartAgain() works only
// after Kill().
const char kUnreachableBusAddress[] = "unix:path=/nonexistent/vexatest/bus-socket";

std::string TestSourcePath(const std::string& relative) { return std::string(VEXA_TEST_SOURCE_DIR) + "/" + relative; }

std::string BusConfigPath(const std::string& config) { return TestSourcePath("bus/" + config); }

std::string BusDaemonProgram()
{
    const char* chosen = std::getenv("VEXA_TEST_DAEMON");
    // An empty variable counts as unset. The plain name "dbus-daemon" has no slash, so execlp
    // looks it up in PATH.
    if (!chosen || !*chosen)
        return "dbus-daemon";
    if (std::string(chosen) == "dbus-broker")
        return TestSourcePath("bus/dbus-broker-session");
    return chosen;
}

bool BusDaemonIsBroker()
{
    const char* chosen = std::getenv("VEXA_TEST_DAEMON");
    // Matches any value containing "broker", so a full path such as "/opt/dbus-broker" counts too.
    return chosen && std::string(chosen).find("broker") != std::string::npos;
}

PrivateBus::PrivateBus(const std::string& config, const std::map<std::string, std::string>& env,
                       const std::string& listen)
    : m_config(config), m_env(env), m_listen(listen)
{
    Start();
}

void PrivateBus::StartAgain()
{
    const std::string prefix = "unix:path=";
    if (m_pid > 0 || m_listen.rfind(prefix, 0) != 0)
        throw std::logic_error("StartAgain needs a killed bus that listened at unix:path=");
    // Binding a Unix socket fails while its path exists, and a daemon killed by SIGKILL cannot
    // remove the file itself.
    unlink(m_listen.substr(prefix.size()).c_str());
    Start();
}

void PrivateBus::Start()
{
    const std::string& config = m_config;
    const std::string& listen = m_listen;
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const std::string configArg = "--config-file=" + BusConfigPath(config);
    // The child inherits the pipe's write end under the same number, so with fds[1] equal to 6 the
    // option is "--print-address=6".
    const std::string addressArg = "--print-address=" + std::to_string(fds[1]);
    const std::string listenArg = "--address=" + listen;
    const std::string program = BusDaemonProgram();
    m_pid = ForkTiedToParent();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        close(fds[0]);
        // A process group of its own, which this program keeps linked to its session: a
        // test that stops the bus (SIGSTOP) must not have the kernel wake it with SIGHUP
        // and SIGCONT when the group that ran this program loses its last link, as a
        // shell's background job does when its shell ends.
        setpgid(0, 0);
        for (const auto& entry : m_env)
            setenv(entry.first.c_str(), entry.second.c_str(), 1);
        // Without a listen address the first null already ends the argument list, and the config's
        // own address applies.
        execlp(program.c_str(), program.c_str(), "--nofork", "--nopidfile", configArg.c_str(), addressArg.c_str(),
               listen.empty() ? static_cast<char*>(nullptr) : listenArg.c_str(), static_cast<char*>(nullptr));
        std::perror(("exec " + program).c_str());
        _exit(127);
    }
    // With the parent's copy closed, read() reports end of file if the daemon exits early, instead
    // of waiting for the time-out.
    close(fds[1]);

    // The daemon writes its address and a newline once it listens.
    std::string address;
    struct pollfd pfd = {fds[0], POLLIN, 0};
    while (address.empty() || address.back() != '\n') {
        if (poll(&pfd, 1, 10000) <= 0)
            break;
        char buf[256];
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got <= 0)
            break;
        address.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (address.empty() || address.back() != '\n') {
        // The constructor may be the caller, and no destructor runs after it throws, so the child
        // is reaped here.
        Kill();
        throw std::runtime_error(program + " did not print its address for " + config);
    }
    address.pop_back();
    m_address = address;
}

PrivateBus::~PrivateBus()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    // Up to 200 polls of 10 ms give the daemon about two seconds to end before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        usleep(10000);
    }
    Kill();
}

void PrivateBus::Kill()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

}  // namespace testsupport
