// SPDX-License-Identifier: MIT
// A bus daemon of the tests' own (see BusDaemonProgram()), started from a config
// file under tests/bus/ with --print-address, and stopped by its PID when the
// object goes. The daemon gets PR_SET_PDEATHSIG, so it dies with the test
// process even on a crash.
#ifndef VEXA_TEST_PRIVATE_BUS_H
#define VEXA_TEST_PRIVATE_BUS_H

#include <sys/types.h>

#include <map>
#include <string>

namespace testsupport {

class PrivateBus {
public:
    // config: a file name under tests/bus/, such as "permissive.conf"; env is added to the
    // daemon's environment; listen, when given, replaces the config's listening address.
    explicit PrivateBus(const std::string& config, const std::map<std::string, std::string>& env = {},
                        const std::string& listen = "");
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& Address() const { return m_address; }
    pid_t Pid() const { return m_pid; }
    // Kills the daemon on purpose (SIGKILL) and reaps it, for fault tests.
    void Kill();
    // After Kill(): a new daemon from the same config at the same listening address,
    // which must be given as "unix:path=...": the socket file the killed one left is removed.
    void StartAgain();

private:
    void Start();

    std::string m_config;
    std::map<std::string, std::string> m_env;
    std::string m_listen;
    pid_t m_pid = -1;
    std::string m_address;
};

std::string BusConfigPath(const std::string& config);

// The bus daemon the tests start: dbus-daemon, unless $VEXA_TEST_DAEMON names
// another program that takes dbus-daemon's options; "dbus-broker" names
// tests/bus/dbus-broker-session, which runs dbus-broker that way.
std::string BusDaemonProgram();
// Whether that daemon is dbus-broker, whose error texts and activation differ.
bool BusDaemonIsBroker();
std::string TestSourcePath(const std::string& relative);

// An address where no bus listens.
extern const char kUnreachableBusAddress[];

// The buses that the test program's main() started before any thread, for every test
// of the program: DBUS_SESSION_BUS_ADDRESS points at TestBus(), DBUS_SYSTEM_BUS_ADDRESS
// at TestSystemBus(), a daemon of its own. Null inside a child scenario, which uses
// the addresses its parent gave it.
PrivateBus* TestBus();
PrivateBus* TestSystemBus();

}  // namespace testsupport

#endif
