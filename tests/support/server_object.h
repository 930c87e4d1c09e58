// SPDX-License-Identifier: MIT
// A GObject for the server tests; its handlers act on the server under test.
#ifndef VEXA_TEST_SERVER_OBJECT_H
#define VEXA_TEST_SERVER_OBJECT_H

#include <dbus/dbus-glib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>

#include "vexanetsdk/dbus_server.h"

struct ServerTestState {
    vexanetsdk::dbus::DBusServer* server = nullptr;
    std::atomic<unsigned long> lastHandlerThread{0};
    std::atomic<int> calls{0};
    // When the Quit handler returned, after it called QuitLoop.
    std::atomic<long long> quitHandlerEndNs{0};
    // When set, the Quit handler asks it right after QuitLoop whether the server still
    // holds a loop, and stores the answer (1 or 0) in loopHeldAfterQuit.
    bool (*loopHeld)(vexanetsdk::dbus::DBusServer*) = nullptr;
    std::atomic<int> loopHeldAfterQuit{-1};
    // When set, the Do handler runs it before it answers "done".
    void (*onDo)() = nullptr;
    // What the CallOut handler does before it answers; and how many handlers ran inside
    // a CallOut handler on its own thread (a nested dispatch).
    void (*callOut)() = nullptr;
    std::atomic<int> nested{0};
};

ServerTestState& TheServerTestState();
GType ServerTestObjectType();
const DBusGObjectInfo* ServerTestObjectInfo();
GObject* NewServerTestObject();

// Where else dbus-glib finds the same methods: the object's class is a subclass of the
// type the table goes on; a table of format version 0 on a class of its own; the table
// on an interface that the object's class implements. Each type is the one whose table
// Initialize installs; each object is the one it exports.
struct ServerTestFixture {
    const char* label;
    GType (*tableType)();
    const DBusGObjectInfo* (*info)();
    GObject* (*newObject)();
};
GType ServerTestSubclassType();  // a subclass of ServerTestObjectType(), with no table of its own
const DBusGObjectInfo* ServerTestObjectInfoVersion0();
GType ServerTestVersion0Type();
GType ServerTestInterfaceType();
GType ServerTestImplementerType();
extern const ServerTestFixture kServerTestFixtures[4];  // the plain object first

// A server whose loop field, protected in the class, the tests may read.
class ExposedServer : public vexanetsdk::dbus::DBusServer {
public:
    using DBusServer::DBusServer;
    GMainLoop* Loop() { return static_cast<GMainLoop*>(g_atomic_pointer_get(&m_loop)); }
    bool LoopStored() { return Loop() != nullptr; }
};

#endif
