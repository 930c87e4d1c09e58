/**
 * @file sdk_s.h
 * Serialised calls into the network SDK.
 */
#ifndef VEXANETSDK_SDK_S_H
#define VEXANETSDK_SDK_S_H

#include <pthread.h>

#include <vexasdk.h>

#ifndef VEXANETSDK_API
#define VEXANETSDK_API __attribute__((visibility("default")))
#endif

namespace vexanetsdk {

/**
 * Nine SDK functions, called one at a time across the whole process.
 *
 * Each wrapper locks m_sdk_s, writes "<file>:<line> thread (<id>) func (<name>) start"
 * to syslog at LOG_DEBUG, calls the SDK function with the arguments unchanged,
 * writes the same line with "end", unlocks and returns the SDK's result unchanged.
 * A wrapper blocks its caller while another wrapped call runs. The mutex is not
 * recursive: code running inside a wrapped call must not call a wrapper.
 */
class VEXANETSDK_API sdk_s {
public:
    sdk_s() = delete;

    /** The process-wide lock of the wrapped calls; a default, statically initialised mutex. */
    static pthread_mutex_t m_sdk_s;

    static int VEXANetSetCard1_S(_tag_NETINFO_* current, _tag_NETINFO_* wanted);
    static int VEXANetDNSUpdate_S();
    static int BlVEXALnxIsDHCP_S(const char* ifname);
    static int VEXANetIFGetInfo_S(const char* ifname, _tag_QLIB_NETIF* netif, _tag_NETINFO_* info);
    static int NetRoutetableHandler_S(int operation, const char* route);
    static int QLIBPluginAction_S(_tag_sdk_plugin_action_ action, QLIBPLUGIN_IMP* plugin);
    static int QLIBNetIfLinkUpEvent_S(const char* ifname);
    static int QLIBNetIfLinkDownEvent_S(const char* ifname);
    static int QLIBCExec_S(const char* command, const char* arg1, const char* arg2, const char* arg3, const char* arg4);
};

}  // namespace vexanetsdk

#endif
