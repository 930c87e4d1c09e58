// SPDX-License-Identifier: MIT
// What the signal guard remembers of the library's exports, counted on its own record
// (the library's objects are linked in: the record's functions are hidden in the shared
// library). Exports whose objects are gone are let go; live ones stay guarded.
#include <dbus/dbus-glib-lowlevel.h>
#include <gtest/gtest.h>

#include <string>

#include "dbus_glib_lock.h"
#include "object_export.h"
#include "server_object.h"
#include "vexanetsdk/dbus_server.h"

using Server = vexanetsdk::dbus::DBusServer;

namespace {

size_t RecordsOnTheSessionBus()
{
    DBusConnection* connection = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
    const vexanetsdk::detail::DBusGlibLock lock;
    const size_t count = vexanetsdk::detail::ExportRecordCount(connection);
    dbus_connection_unref(connection);
    return count;
}

TEST(ExportRecords, ShortLivedObjectsLeaveNoRecordsBehind)
{
    GObject* kept = NewServerTestObject();
    Server keeper("org.example.Records.Kept", "/org/example/Records/Kept", DBUS_BUS_SESSION);
    ASSERT_TRUE(keeper.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), kept));
    constexpr int kObjects = 300;
    for (int i = 0; i < kObjects; ++i) {
        GObject* object = NewServerTestObject();
        const std::string path = "/org/example/Records/Short" + std::to_string(i);
        {
            Server server("org.example.Records.Short", path.c_str(), DBUS_BUS_SESSION);
            ASSERT_TRUE(server.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), object)) << i;
        }
        g_object_unref(object);
    }
    // The kept export, and at most the last short-lived one, which no export has followed.
    EXPECT_LE(RecordsOnTheSessionBus(), 2u);
    EXPECT_GE(RecordsOnTheSessionBus(), 1u);
    // The kept object is still the library's export at its path: exporting it there again is no conflict.
    EXPECT_TRUE(keeper.Initialize(ServerTestObjectType(), ServerTestObjectInfo(), kept));
    g_object_unref(kept);
}

}  // namespace
