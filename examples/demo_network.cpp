// SPDX-License-Identifier: MIT
#include "demo_network.h"

#include <thread>
#include <vector>

#include "vexanetsdk/sdk_s.h"

using vexanetsdk::sdk_s;

void PrepareNetworkOnce()
{
    // Only the loop's thread calls this (dbus-glib runs one handler at a time).
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // A few SDK calls from several threads at once: the wrappers run them one at a time.
    std::vector<std::thread> threads;
    threads.emplace_back([] { sdk_s::QLIBNetIfLinkUpEvent_S("eth0"); });
    threads.emplace_back([] { sdk_s::VEXANetDNSUpdate_S(); });
    threads.emplace_back([] { sdk_s::NetRoutetableHandler_S(1, "default via 192.0.2.1"); });
    threads.emplace_back([] { sdk_s::QLIBCExec_S("ip", "link", "set", "eth0", "up"); });
    for (std::thread& thread : threads)
        thread.join();
}
