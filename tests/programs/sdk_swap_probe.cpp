// SPDX-License-Identifier: MIT
// Prints the results of two serialised SDK calls and a hook run, for the check that
// swaps the SDK's libraries at run time under an unchanged libvexanetsdkcpp.
#include <cstdio>

#include "vexanetsdk/base_hook.h"
#include "vexanetsdk/sdk_s.h"

int main()
{
    const int dns = vexanetsdk::sdk_s::VEXANetDNSUpdate_S();
    const int dhcp = vexanetsdk::sdk_s::BlVEXALnxIsDHCP_S("eth0");
    vexanetsdk::hook::BaseHook hook("probe", "/probe.so");
    std::printf("dns=%d dhcp=%d hook=%d\n", dns, dhcp, hook.ExecHook(SDK_PLUGIN_ACTION_START) ? 1 : 0);
    return 0;
}
