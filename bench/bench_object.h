// SPDX-License-Identifier: MIT
// The benchmarks' GObject, served by the server on the library and by the plain
// dbus-glib server alike; each defines QuitBenchServer, which "Quit" calls.
#ifndef VEXA_BENCH_OBJECT_H
#define VEXA_BENCH_OBJECT_H

#include <dbus/dbus-glib.h>
#include <glib-object.h>

#include "bench_names.h"

void QuitBenchServer();

namespace {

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
    QuitBenchServer();
    return TRUE;
}

}  // namespace

#include "bench_object_glue.h"

#endif
