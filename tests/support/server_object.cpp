// SPDX-License-Identifier: MIT
#include "server_object.h"

#include "wait.h"

#include <thread>

namespace {

// A GObject whose D-Bus methods poke the server under test from inside its own dispatch, and the
// type variants that carry the same methods. Each handler records itself through Seen, acts on the
// shared ServerTestState and then fills in its answer. The tests set the state's server and hooks
// before a client calls, and read the counters and times afterwards. The fixtures at the end pair
// a table, the type it goes on and a matching object.
struct ServerTestObject {
    GObject parent;
};
struct ServerTestObjectClass {
    GObjectClass parent_class;
};

// Defines server_test_object_get_type() and expects the init and class_init functions below under
// exactly these names. GObject also needs the parent to be the first member of both structs above.
G_DEFINE_TYPE(ServerTestObject, server_test_object, G_TYPE_OBJECT)

void server_test_object_init(ServerTestObject*) {}
void server_test_object_class_init(ServerTestObjectClass*) {}

// How many CallOut handlers are running on this thread.
thread_local int t_callOutDepth = 0;

// Handlers call this first, so a call is counted even while its handler is still busy. The depth
// is per thread: a handler that runs on another thread during a CallOut isn't counted as nested.
void Seen()
{
    TheServerTestState().lastHandlerThread = static_cast<unsigned long>(pthread_self());
    ++TheServerTestState().calls;
    if (t_callOutDepth > 0)
        ++TheServerTestState().nested;
}

gboolean server_test_object_ping(ServerTestObject*, char** answer, GError**)
{
    // The answer is allocated with GLib because dbus-glib frees an out string once the reply is
    // built.
    Seen();
    *answer = g_strdup("pong");
    return TRUE;
}

gboolean server_test_object_echo(ServerTestObject*, gboolean flag, const char* text, char** answer, GError**)
{
    Seen();
    *answer = g_strdup_printf("%s %s", flag ? "true" : "false", text);
    return TRUE;
}

// Needs the state's server to be set, as it is used without a check.
gboolean server_test_object_quit(ServerTestObject*, char** answer, GError**)
{
    Seen();
    TheServerTestState().server->QuitLoop();
    if (TheServerTestState().loopHeld)
        TheServerTestState().loopHeldAfterQuit = TheServerTestState().loopHeld(TheServerTestState().server);
    // The run must not end before this handler is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    *answer = g_strdup("quitting");
    // Taken after the sleep, so it lies at least 200 ms after QuitLoop returned; a run that ended
    // without waiting for this handler shows an earlier time.
    TheServerTestState().quitHandlerEndNs = testsupport::NowNs();
    return TRUE;
}

gboolean server_test_object_do(ServerTestObject*, char** answer, GError**)
{
    Seen();
    if (TheServerTestState().onDo)
        TheServerTestState().onDo();
    *answer = g_strdup("done");
    return TRUE;
}

gboolean server_test_object_start_again(ServerTestObject*, char** answer, GError**)
{
    Seen();
    // The client gets "returned" only once this nested StartLoop has come back.
    TheServerTestState().server->StartLoop();
    *answer = g_strdup("returned");
    return TRUE;
}

gboolean server_test_object_call_out(ServerTestObject*, char** answer, GError**)
{
    Seen();
    // Raised after Seen, so an outermost CallOut doesn't count itself as nested, while a handler
    // dispatched on this thread during callOut does.
    ++t_callOutDepth;
    if (TheServerTestState().callOut)
        TheServerTestState().callOut();
    --t_callOutDepth;
    *answer = g_strdup("called out");
    return TRUE;
}

}  // namespace

#include "server_test_object_glue.h"

ServerTestState& TheServerTestState()
{
    static ServerTestState state;
    return state;
}

GType ServerTestObjectType() { return server_test_object_get_type(); }

const DBusGObjectInfo* ServerTestObjectInfo() { return &dbus_glib_server_test_object_object_info; }

GObject* NewServerTestObject() { return G_OBJECT(g_object_new(server_test_object_get_type(), nullptr)); }

namespace {

// Registers a type with the parent's own class and instance sizes, so it adds no fields and needs
// no init functions. GLib refuses a name registered twice, so callers keep the result in a static.
// The name must be a string that lives as long as the process, since interning it makes no copy.
GType RegisterPlainType(GType parent, const char* name)
{
    GTypeQuery query;
    g_type_query(parent, &query);
    return g_type_register_static_simple(parent, g_intern_static_string(name), query.class_size, nullptr,
                                         query.instance_size, nullptr, GTypeFlags(0));
}

GObject* NewOf(GType type) { return G_OBJECT(g_object_new(type, nullptr)); }
GObject* NewSubclassObject() { return NewOf(ServerTestSubclassType()); }
GObject* NewVersion0Object() { return NewOf(ServerTestVersion0Type()); }
GObject* NewImplementerObject() { return NewOf(ServerTestImplementerType()); }

}  // namespace

GType ServerTestSubclassType()
{
    static const GType type = RegisterPlainType(ServerTestObjectType(), "ServerTestSubclass");
    return type;
}

// The handlers never read their object, so the same table serves any GObject.
const DBusGObjectInfo* ServerTestObjectInfoVersion0()
{
    // Borrows the method array, its count and the data string from the generated table, so both
    // tables lead to the same handlers.
    static const DBusGObjectInfo info = {0,
                                         ServerTestObjectInfo()->method_infos,
                                         ServerTestObjectInfo()->n_method_infos,
                                         ServerTestObjectInfo()->data,
                                         "\0",
                                         "\0"};
    return &info;
}

GType ServerTestVersion0Type()
{
    static const GType type = RegisterPlainType(G_TYPE_OBJECT, "ServerTestVersion0");
    return type;
}

GType ServerTestInterfaceType()
{
    // An interface has no instances, hence the instance size of 0, and this one adds no methods to
    // GTypeInterface.
    static const GType type =
        g_type_register_static_simple(G_TYPE_INTERFACE, g_intern_static_string("ServerTestInterface"),
                                      sizeof(GTypeInterface), nullptr, 0, nullptr, GTypeFlags(0));
    return type;
}

GType ServerTestImplementerType()
{
    // The lambda puts registering the class and adding the interface into one static
    // initialisation, so no caller can get the type before it implements the interface.
    static const GType type = [] {
        const GType implementer = RegisterPlainType(G_TYPE_OBJECT, "ServerTestImplementer");
        const GInterfaceInfo nothing = {nullptr, nullptr, nullptr};
        g_type_add_interface_static(implementer, ServerTestInterfaceType(), &nothing);
        return implementer;
    }();
    return type;
}

// Holds functions rather than GType values, so the types are registered when a test calls them and
// not during static initialisation.
const ServerTestFixture kServerTestFixtures[4] = {
    {"plain object", ServerTestObjectType, ServerTestObjectInfo, NewServerTestObject},
    {"object of a subclass", ServerTestObjectType, ServerTestObjectInfo, NewSubclassObject},
    {"table of version 0", ServerTestVersion0Type, ServerTestObjectInfoVersion0, NewVersion0Object},
    {"table on an interface", ServerTestInterfaceType, ServerTestObjectInfo, NewImplementerObject},
};
