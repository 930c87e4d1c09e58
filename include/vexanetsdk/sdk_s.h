// SPDX-License-Identifier: MIT
/**
 * @file sdk_s.h
 * Serialised calls into the network SDK.
 */
#ifndef VEXANETSDK_SDK_S_H
#define VEXANETSDK_SDK_S_H

#include <pthread.h>

#include <vexasdk.h>

#ifndef VEXANETSDK_API
/** Exports a public class from the library, which is built with hidden visibility. */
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
 *
 * Every wrapper below blocks, without a time limit, first until m_sdk_s is free,
 * then for as long as the SDK function takes. The library adds no failure of its
 * own: each returns what the SDK function returned, and logs only its two
 * LOG_DEBUG lines (none when the process's log mask leaves LOG_DEBUG out).
 *
 * differs: see @ref differences "Where this library differs", the rows on sdk_s.
 */
class VEXANETSDK_API sdk_s {
public:
    /** Not constructible: the class only groups the wrappers and their lock. */
    sdk_s() = delete;

    /** The process-wide lock of the wrapped calls; a default, statically initialised mutex. */
    static pthread_mutex_t m_sdk_s;

    /** Calls VEXANetSetCard1() under the lock, tracing "func (VEXANetSetCard1)".
     *  @param current the interface's settings now, handed to the SDK unchanged.
     *  @param wanted the settings to apply, handed to the SDK unchanged.
     *  @return the SDK's result, unchanged. */
    static int VEXANetSetCard1_S(_tag_NETINFO_* current, _tag_NETINFO_* wanted);
    /** Calls VEXANetDNSUpdate() under the lock, tracing "func (VEXANetDNSUpdate)".
     *  @return the SDK's result, unchanged. */
    static int VEXANetDNSUpdate_S();
    /** Calls BlVEXALnxIsDHCP() under the lock, tracing "func (BlVEXALnxIsDHCP)".
     *  @param ifname the network interface's name, such as "eth0", handed to the SDK unchanged.
     *  @return the SDK's result, unchanged. */
    static int BlVEXALnxIsDHCP_S(const char* ifname);
    /** Calls VEXANetIFGetInfo() under the lock, tracing "func (VEXANetIFGetInfo)".
     *  @param ifname the network interface's name, handed to the SDK unchanged.
     *  @param netif the SDK's interface record to fill, handed to the SDK unchanged.
     *  @param info the SDK's settings record to fill, handed to the SDK unchanged.
     *  @return the SDK's result, unchanged. */
    static int VEXANetIFGetInfo_S(const char* ifname, _tag_QLIB_NETIF* netif, _tag_NETINFO_* info);
    /** Calls NetRoutetableHandler() under the lock, tracing "func (NetRoutetableHandler)".
     *  @param operation the SDK's route operation, handed to the SDK unchanged.
     *  @param route the route, in the SDK's form, handed to the SDK unchanged.
     *  @return the SDK's result, unchanged. */
    static int NetRoutetableHandler_S(int operation, const char* route);
    /** Calls QLIBPluginAction() under the lock, tracing "func (QLIBPluginAction)";
     *  BaseHook::ExecHook() runs plug-ins through it.
     *  @param action the action to run the plug-in at, handed to the SDK unchanged.
     *  @param plugin the open plug-in, handed to the SDK unchanged.
     *  @return the SDK's result, unchanged. */
    static int QLIBPluginAction_S(_tag_sdk_plugin_action_ action, QLIBPLUGIN_IMP* plugin);
    /** Calls QLIBNetIfLinkUpEvent() under the lock, tracing "func (QLIBNetIfLinkUpEvent)".
     *  @param ifname the name of the network interface whose link came up, handed to the SDK unchanged.
     *  @return the SDK's result, unchanged. */
    static int QLIBNetIfLinkUpEvent_S(const char* ifname);
    /** Calls QLIBNetIfLinkDownEvent() under the lock, tracing "func (QLIBNetIfLinkDownEvent)".
     *  @param ifname the name of the network interface whose link went down, handed to the SDK unchanged.
     *  @return the SDK's result, unchanged. */
    static int QLIBNetIfLinkDownEvent_S(const char* ifname);
    /** Calls QLIBCExec() under the lock, tracing "func (QLIBCExec)".
     *  @param command the command the SDK runs, handed to the SDK unchanged.
     *  @param arg1 its first argument, handed to the SDK unchanged.
     *  @param arg2 its second argument, handed to the SDK unchanged.
     *  @param arg3 its third argument, handed to the SDK unchanged.
     *  @param arg4 its fourth argument, handed to the SDK unchanged.
     *  @return the SDK's result, unchanged. */
    static int QLIBCExec_S(const char* command, const char* arg1, const char* arg2, const char* arg3, const char* arg4);
};

}  // namespace vexanetsdk

#endif
