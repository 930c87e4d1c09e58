// SPDX-License-Identifier: MIT
#include "target_object.h"

#include <cstring>

#include "names.h"

namespace hostile {

const char* const kMethodNames[kMethods] = {"Ping", "Echo", "Quit"};
const char* const kMethodSignatures[kMethods] = {"", "bs", ""};

namespace {

// The message being dispatched on this thread: libdbus runs the filters and then the
// object's handler for one message before it takes the next.
thread_local DBusMessage* t_dispatching = nullptr;
vexanetsdk::dbus::DBusServer* g_server = nullptr;
std::string g_unique;

DBusHandlerResult NoteMessage(DBusConnection*, DBusMessage* message, void*)
{
    t_dispatching = message;
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

bool Is(const char* value, const char* expected) { return value && std::strcmp(value, expected) == 0; }

void Ran(Method method)
{
    DBusMessage* message = t_dispatching;
    Runs& runs = TheRuns();
    if (!message) {
        ++runs.unnoted;
        return;
    }
    const int type = dbus_message_get_type(message);
    ++runs.byType[method][type];
    const char* interface = dbus_message_get_interface(message);
    const char* destination = dbus_message_get_destination(message);
    const bool proper = type == DBUS_MESSAGE_TYPE_METHOD_CALL && Is(dbus_message_get_path(message), kPath) &&
                        (!interface || Is(interface, kObjectInterface)) &&
                        (Is(destination, kServerName) || Is(destination, g_unique.c_str()));
    if (!proper)
        ++runs.improper;
}

}  // namespace

}  // namespace hostile

// At file scope, where the generated table looks for its handlers.
namespace {

struct TargetObject {
    GObject parent;
};
struct TargetObjectClass {
    GObjectClass parent_class;
};

G_DEFINE_TYPE(TargetObject, target_object, G_TYPE_OBJECT)

void target_object_init(TargetObject*) {}
void target_object_class_init(TargetObjectClass*) {}

// The types the generated marshallers call the handlers with: an exact match, as
// UndefinedBehaviorSanitizer checks (the object, the arguments, the out argument, the
// GError, the closure's data).
gboolean hostile_target_object_ping(gpointer, gpointer answer, gpointer, gpointer)
{
    hostile::Ran(hostile::kPing);
    *static_cast<char**>(answer) = g_strdup("pong");
    return TRUE;
}

gboolean hostile_target_object_echo(gpointer, gboolean flag, gpointer text, gpointer answer, gpointer, gpointer)
{
    hostile::Ran(hostile::kEcho);
    *static_cast<char**>(answer) = g_strdup_printf("%s %s", flag ? "true" : "false", static_cast<const char*>(text));
    return TRUE;
}

gboolean hostile_target_object_quit(gpointer, gpointer answer, gpointer, gpointer)
{
    hostile::Ran(hostile::kQuit);
    hostile::g_server->QuitLoop();
    *static_cast<char**>(answer) = g_strdup("quitting");
    return TRUE;
}

}  // namespace

#include "hostile_target_object_glue.h"

namespace hostile {

Runs& TheRuns()
{
    static Runs runs;
    return runs;
}

void WatchDispatch(DBusConnection* connection)
{
    dbus_connection_add_filter(connection, NoteMessage, nullptr, nullptr);
}

void ServeFor(vexanetsdk::dbus::DBusServer* server, const std::string& unique)
{
    g_server = server;
    g_unique = unique;
}

GType TargetObjectType() { return target_object_get_type(); }

const DBusGObjectInfo* TargetObjectInfo() { return &dbus_glib_hostile_target_object_object_info; }

GObject* NewTargetObject() { return G_OBJECT(g_object_new(target_object_get_type(), nullptr)); }

}  // namespace hostile
