// SPDX-License-Identifier: MIT
// A daemon that uses GIO of its own beside libvexanetsdkcpp: it links only if
// its PkgConfig::GLIB still carries gio-2.0 after find_package(VexaNetSdkCpp).
#include <gio/gio.h>
#include <syslog.h>

#include <cstdio>

#include <vexanetsdk/sdk_s.h>

int main()
{
    openlog("consumer", LOG_PERROR, LOG_USER);
    GFile* file = g_file_new_for_path("/");
    char* path = g_file_get_path(file);
    const int dns = vexanetsdk::sdk_s::VEXANetDNSUpdate_S();
    std::printf("consumer: gio path=%s dns=%d\n", path, dns);
    g_free(path);
    g_object_unref(file);
    return dns == 0 ? 0 : 1;
}
