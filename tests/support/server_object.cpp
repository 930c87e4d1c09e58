// SPDX-License-Identifier: MIT
#include "server_object.h"

#include "wait.h"

#include <thread>

namespace {

struct ServerTestObject {
    GObject parent;
};
struct ServerTestObjectClass {
    GObjectClass parent_class;
};

G_DEFINE_TYPE(ServerTestObject, server_test_object, G_TYPE_OBJECT)

void server_test_object_init(ServerTestObject*) {}
void server_test_object_class_init(ServerTestObjectClass*) {}

// How many CallOut handlers are running on this thread.
thread_local int t_callOutDepth = 0;

void Seen()
{
    TheServerTestState().lastHandlerThread = static_cast<unsigned long>(pthread_self());
    ++TheServerTestState().calls;
    if (t_callOutDepth > 0)
        ++TheServerTestState().nested;
}

gboolean server_test_object_ping(ServerTestObject*, char** answer, GError**)
{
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

gboolean server_test_object_quit(ServerTestObject*, char** answer, GError**)
{
    Seen();
    TheServerTestState().server->QuitLoop();
    if (TheServerTestState().loopHeld)
        TheServerTestState().loopHeldAfterQuit = TheServerTestState().loopHeld(TheServerTestState().server);
    // The run must not end before this handler is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    *answer = g_strdup("quitting");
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
    TheServerTestState().server->StartLoop();
    *answer = g_strdup("returned");
    return TRUE;
}

gboolean server_test_object_call_out(ServerTestObject*, char** answer, GError**)
{
    Seen();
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
