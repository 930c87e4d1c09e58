// SPDX-License-Identifier: MIT
// Method handlers of the example daemon. dbus-glib calls them on the thread that
// runs DBusServer::StartLoop, one at a time; each returns TRUE and fills its out
// arguments, or returns FALSE with a GError that becomes a D-Bus error reply.
#include "demo_object.h"

#include <string>

#include "demo_ifname.h"
#include "demo_network.h"
#include "vexanetsdk/base_hook.h"
#include "vexanetsdk/sdk_s.h"

using vexanetsdk::sdk_s;

namespace {

struct DemoObject {
    GObject parent;
    vexanetsdk::dbus::DBusServer* server;
};
struct DemoObjectClass {
    GObjectClass parent_class;
};

G_DEFINE_TYPE(DemoObject, demo_object, G_TYPE_OBJECT)

void demo_object_init(DemoObject* self) { self->server = nullptr; }
void demo_object_class_init(DemoObjectClass*) {}

// Describe(b verbose, s ifname) -> s: what the SDK says about an interface. Every
// account may call it, so the name is checked before it reaches the SDK or the reply.
gboolean demo_object_describe(DemoObject*, gboolean verbose, const char* ifname, char** description, GError** error)
{
    if (!IsInterfaceName(ifname)) {
        g_set_error_literal(error, DBUS_GERROR, DBUS_GERROR_INVALID_ARGS,
                            "not an interface name: 1 to 15 bytes without '/', ':', spaces or control characters");
        return FALSE;
    }
    const int info = sdk_s::VEXANetIFGetInfo_S(ifname, nullptr, nullptr);
    const int dhcp = sdk_s::BlVEXALnxIsDHCP_S(ifname);
    *description = verbose ? g_strdup_printf("interface %s: info result %d, dhcp result %d", ifname, info, dhcp)
                           : g_strdup_printf("%s %d %d", ifname, info, dhcp);
    return TRUE;
}

// RunHook(b dry_run, s mode) -> as: opens the demo plug-in, hands it the mode and runs it.
// The first call, from a caller the policy lets in, also sets up the network.
gboolean demo_object_run_hook(DemoObject*, gboolean dryRun, const char* mode, char*** steps, GError** error)
{
    PrepareNetworkOnce();
    vexanetsdk::hook::BaseHook hook("demo", "/usr/lib/vexa/plugins/demo.so");
    GPtrArray* lines = g_ptr_array_new();
    g_ptr_array_add(lines, g_strdup("opened demo plug-in"));
    const bool taken = hook.SetEnv("mode", mode);
    g_ptr_array_add(lines, g_strdup_printf("mode=%s %s", hook.GetEnv("mode").c_str(), taken ? "taken" : "refused"));
    if (!dryRun) {
        const bool ran = hook.ExecHook(SDK_PLUGIN_ACTION_START);
        g_ptr_array_add(lines, g_strdup_printf("action %d %s", SDK_PLUGIN_ACTION_START, ran ? "ran" : "failed"));
        if (!ran) {
            g_ptr_array_free(lines, TRUE);
            g_set_error_literal(error, g_quark_from_static_string("vexa-demo"), 1, "the plug-in failed");
            return FALSE;
        }
    }
    g_ptr_array_add(lines, nullptr);
    *steps = reinterpret_cast<char**>(g_ptr_array_free(lines, FALSE));
    return TRUE;
}

gboolean demo_object_say_hola(DemoObject* self, GError**)
{
    if (self->server->NewSignal("Hola") == 0)
        self->server->SendSignal();
    return TRUE;
}

// The reply goes out before the loop ends: QuitLoop takes effect once this handler returns.
gboolean demo_object_quit(DemoObject* self, GError**)
{
    self->server->QuitLoop();
    return TRUE;
}

}  // namespace

#include "demo_object_glue.h"

GType DemoObjectType() { return demo_object_get_type(); }

const DBusGObjectInfo* DemoObjectInfo() { return &dbus_glib_demo_object_object_info; }

GObject* NewDemoObject(vexanetsdk::dbus::DBusServer* server)
{
    DemoObject* object = static_cast<DemoObject*>(g_object_new(demo_object_get_type(), nullptr));
    object->server = server;
    return G_OBJECT(object);
}
