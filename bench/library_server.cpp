// The benchmarks' service through DBusServer and an exported GObject.
//   bench_library_server
#include <cstdio>
#include <string>

#include "bench_names.h"
#include "vexanetsdk/dbus_server.h"

namespace {

vexanetsdk::dbus::DBusServer* g_server = nullptr;

struct BenchObject {
    GObject parent;
};
struct BenchObjectClass {
    GObjectClass parent_class;
};
G_DEFINE_TYPE(BenchObject, bench_object, G_TYPE_OBJECT)
void bench_object_init(BenchObject*) {}
void bench_object_class_init(BenchObjectClass*) {}

gboolean bench_object_echo(BenchObject*, gboolean, const char* text, char** answer, GError**)
{
    *answer = g_strdup(text);
    return TRUE;
}

gboolean bench_object_list(BenchObject*, char*** names, GError**)
{
    *names = g_new0(char*, kListLength + 1);
    for (int i = 0; i < kListLength; ++i)
        (*names)[i] = g_strdup_printf("name-%d", i);
    return TRUE;
}

gboolean bench_object_quit(BenchObject*, GError**)
{
    g_server->QuitLoop();
    return TRUE;
}

}  // namespace

#include "bench_object_glue.h"

int main()
{
    vexanetsdk::dbus::DBusServer server(kLibraryServerName, kBenchPath, DBUS_BUS_SESSION);
    g_server = &server;
    GObject* object = G_OBJECT(g_object_new(bench_object_get_type(), nullptr));
    if (!server.Initialize(bench_object_get_type(), &dbus_glib_bench_object_object_info, object))
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);
    server.StartLoop();
    g_object_unref(object);
    return 0;
}
