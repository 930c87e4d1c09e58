// SPDX-License-Identifier: MIT
// main() of every test program: starts the program's private session and system
// buses before GoogleTest runs anything (and before any thread exists), each a
// daemon of its own, points the bus addresses at them, and stops them by PID at the end.
// A watchdog ends a program that hangs with a clear message and a core dump.
// GLib's criticals end the program.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "private_bus.h"
#include "scenario.h"

namespace testsupport {

namespace {
PrivateBus* g_testBus = nullptr;
PrivateBus* g_testSystemBus = nullptr;
}  // namespace

PrivateBus* TestBus() { return g_testBus; }
PrivateBus* TestSystemBus() { return g_testSystemBus; }

namespace {

// The whole program's limit, in seconds: VEXA_TEST_WATCHDOG_SECONDS, by default 30 s
// less than CTest's VEXANETSDK_TEST_TIMEOUT (slow runs such as valgrind's set more).
unsigned WatchdogSeconds()
{
    const char* text = std::getenv("VEXA_TEST_WATCHDOG_SECONDS");
    const long seconds = text ? std::strtol(text, nullptr, 10) : VEXA_TEST_WATCHDOG_DEFAULT;
    return seconds > 0 ? static_cast<unsigned>(seconds) : VEXA_TEST_WATCHDOG_DEFAULT;
}

void BailOut(int)
{
    static const char message[] = "Bail out! The test program did not finish within its watchdog's time\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    signal(SIGABRT, SIG_DFL);
    abort();  // a core to see where it hangs; the buses die with the program
}

}  // namespace

}  // namespace testsupport

int main(int argc, char** argv)
{
    // A GLib critical is a contract broken (a double unref, a null object): it ends the
    // program, child scenarios included, rather than pass as a line nobody reads.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    testing::InitGoogleTest(&argc, argv);
    signal(SIGALRM, testsupport::BailOut);
    alarm(testsupport::WatchdogSeconds());
    std::unique_ptr<testsupport::PrivateBus> bus;
    std::unique_ptr<testsupport::PrivateBus> systemBus;
    if (!testsupport::InChildScenario()) {
        bus.reset(new testsupport::PrivateBus("permissive.conf"));
        systemBus.reset(new testsupport::PrivateBus("system.conf"));
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->Address().c_str(), 1);
        unsetenv("DBUS_STARTER_ADDRESS");
        unsetenv("DBUS_STARTER_BUS_TYPE");
        testsupport::g_testBus = bus.get();
        testsupport::g_testSystemBus = systemBus.get();
    }
    const int result = RUN_ALL_TESTS();
    testsupport::g_testBus = nullptr;
    testsupport::g_testSystemBus = nullptr;
    systemBus.reset();
    bus.reset();
    return result;
}
