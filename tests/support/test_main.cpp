// main() of every test program: starts the program's private session and system
// buses before GoogleTest runs anything (and before any thread exists), each a
// daemon of its own, points the bus addresses at them, and stops them by PID at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "private_bus.h"

namespace testsupport {

namespace {
PrivateBus* g_testBus = nullptr;
PrivateBus* g_testSystemBus = nullptr;
}  // namespace

PrivateBus* TestBus() { return g_testBus; }
PrivateBus* TestSystemBus() { return g_testSystemBus; }

}  // namespace testsupport

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<testsupport::PrivateBus> bus;
    std::unique_ptr<testsupport::PrivateBus> systemBus;
    if (!std::getenv("VEXA_CHILD")) {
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
