// SPDX-License-Identifier: MIT
// A daemon's first lines against an installed libvexanetsdkcpp: one serialised SDK
// call and one hook run, with the library's log lines mirrored on stderr.
#include <syslog.h>

#include <cstdio>

#include <vexanetsdk/base_hook.h>
#include <vexanetsdk/dbus_client.h>
#include <vexanetsdk/dbus_server.h>
#include <vexanetsdk/sdk_s.h>

int main()
{
    openlog("consumer", LOG_PERROR, LOG_USER);
    const int dns = vexanetsdk::sdk_s::VEXANetDNSUpdate_S();
    vexanetsdk::hook::BaseHook hook("consumer", "/usr/lib/vexa/plugins/consumer.so");
    const bool ran = hook.ExecHook(SDK_PLUGIN_ACTION_START);
    std::printf("consumer: dns=%d hook=%s\n", dns, ran ? "ran" : "failed");
    return dns == 0 && ran ? 0 : 1;
}
