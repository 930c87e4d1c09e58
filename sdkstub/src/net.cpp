// SPDX-License-Identifier: MIT
// libvexanetsdk.so.6: network interfaces, DNS, routes and link events.
#include "stub_state.h"

extern "C" {

int VEXANetSetCard1(struct _tag_NETINFO_* current, struct _tag_NETINFO_* wanted)
{
    // Both structs are only declared in vexasdk.h, so the casts hand StubArgText plain addresses;
    // nothing here reads the records.
    StubCall call(VEXASTUB_VEXANetSetCard1, "VEXANetSetCard1(" + StubArgText(static_cast<const void*>(current)) + ", " +
                                                StubArgText(static_cast<const void*>(wanted)) + ")");
    return call.Result();
}

int VEXANetDNSUpdate(void)
{
    StubCall call(VEXASTUB_VEXANetDNSUpdate, "VEXANetDNSUpdate()");
    return call.Result();
}

// Only the addresses of netif and info are used, for the call text. Both records keep what the
// caller put in them, even when the result is 0.
int VEXANetIFGetInfo(const char* ifname, struct _tag_QLIB_NETIF* netif, struct _tag_NETINFO_* info)
{
    StubCall call(VEXASTUB_VEXANetIFGetInfo, "VEXANetIFGetInfo(" + StubArgText(ifname) + ", " +
                                                 StubArgText(static_cast<const void*>(netif)) + ", " +
                                                 StubArgText(static_cast<const void*>(info)) + ")");
    return call.Result();
}

int NetRoutetableHandler(int operation, const char* route)
{
    // Operation 1 with route "default" gives the text NetRoutetableHandler(1, "default").
    StubCall call(VEXASTUB_NetRoutetableHandler,
                  "NetRoutetableHandler(" + StubArgText(operation) + ", " + StubArgText(route) + ")");
    return call.Result();
}

int QLIBNetIfLinkUpEvent(const char* ifname)
{
    StubCall call(VEXASTUB_QLIBNetIfLinkUpEvent, "QLIBNetIfLinkUpEvent(" + StubArgText(ifname) + ")");
    // The result is read while call is still in scope; its destructor runs only after the return
    // value is computed.
    return call.Result();
}

int QLIBNetIfLinkDownEvent(const char* ifname)
{
    StubCall call(VEXASTUB_QLIBNetIfLinkDownEvent, "QLIBNetIfLinkDownEvent(" + StubArgText(ifname) + ")");
    return call.Result();
}

}  // extern "C"
