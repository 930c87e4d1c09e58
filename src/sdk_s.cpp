// SPDX-License-Identifier: MIT
#include "vexanetsdk/sdk_s.h"

#include "log.h"

namespace vexanetsdk {

pthread_mutex_t sdk_s::m_sdk_s = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Lock, trace, call, trace, unlock: both traces are written under the lock, so
// the start and end lines of one call are never split by another wrapped call.
// When the process's log mask filters LOG_DEBUG out, syslog() would drop both
// lines anyway; asking the mask once spares the two calls into it.
template <typename SdkCall>
int Serialised(const char* func, SdkCall call)
{
    pthread_mutex_lock(&sdk_s::m_sdk_s);
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    const bool traced = (setlogmask(0) & LOG_MASK(LOG_DEBUG)) != 0;
    if (traced)
        VEXA_LOG(LOG_DEBUG, "thread (%lu) func (%s) %s", self, func, "start");
    const int result = call();
    if (traced)
        VEXA_LOG(LOG_DEBUG, "thread (%lu) func (%s) %s", self, func, "end");
    pthread_mutex_unlock(&sdk_s::m_sdk_s);
    return result;
}

}  // namespace

int sdk_s::VEXANetSetCard1_S(_tag_NETINFO_* current, _tag_NETINFO_* wanted)
{
    return Serialised("VEXANetSetCard1", [&] { return VEXANetSetCard1(current, wanted); });
}

int sdk_s::VEXANetDNSUpdate_S()
{
    return Serialised("VEXANetDNSUpdate", [] { return VEXANetDNSUpdate(); });
}

int sdk_s::BlVEXALnxIsDHCP_S(const char* ifname)
{
    return Serialised("BlVEXALnxIsDHCP", [&] { return BlVEXALnxIsDHCP(ifname); });
}

int sdk_s::VEXANetIFGetInfo_S(const char* ifname, _tag_QLIB_NETIF* netif, _tag_NETINFO_* info)
{
    return Serialised("VEXANetIFGetInfo", [&] { return VEXANetIFGetInfo(ifname, netif, info); });
}

int sdk_s::NetRoutetableHandler_S(int operation, const char* route)
{
    return Serialised("NetRoutetableHandler", [&] { return NetRoutetableHandler(operation, route); });
}

int sdk_s::QLIBPluginAction_S(_tag_sdk_plugin_action_ action, QLIBPLUGIN_IMP* plugin)
{
    return Serialised("QLIBPluginAction", [&] { return QLIBPluginAction(action, plugin); });
}

int sdk_s::QLIBNetIfLinkUpEvent_S(const char* ifname)
{
    return Serialised("QLIBNetIfLinkUpEvent", [&] { return QLIBNetIfLinkUpEvent(ifname); });
}

int sdk_s::QLIBNetIfLinkDownEvent_S(const char* ifname)
{
    return Serialised("QLIBNetIfLinkDownEvent", [&] { return QLIBNetIfLinkDownEvent(ifname); });
}

int sdk_s::QLIBCExec_S(const char* command, const char* arg1, const char* arg2, const char* arg3, const char* arg4)
{
    return Serialised("QLIBCExec", [&] { return QLIBCExec(command, arg1, arg2, arg3, arg4); });
}

}  // namespace vexanetsdk
