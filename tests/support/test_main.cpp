// main() of every test program: starts the program's private bus before
// GoogleTest runs anything (and before any thread exists), points both bus
// addresses at it, and stops it by its PID at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "private_bus.h"

namespace testsupport {

namespace {
PrivateBus* g_testBus = nullptr;
}

PrivateBus* TestBus() { return g_testBus; }

}  // namespace testsupport

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<testsupport::PrivateBus> bus;
    if (!std::getenv("VEXA_CHILD")) {
        bus.reset(new testsupport::PrivateBus("permissive.conf"));
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->Address().c_str(), 1);
        unsetenv("DBUS_STARTER_ADDRESS");
        unsetenv("DBUS_STARTER_BUS_TYPE");
        testsupport::g_testBus = bus.get();
    }
    const int result = RUN_ALL_TESTS();
    testsupport::g_testBus = nullptr;
    bus.reset();
    return result;
}
