// SPDX-License-Identifier: MIT
/* Network SDK interface: the types and functions that libvexanetsdkcpp calls.
 * This build is a stand-in for the maker's SDK; it keeps the SDK's names,
 * parameter lists and int results. */
#ifndef VEXASDK_H
#define VEXASDK_H

/* This header is the stand-in's, wherever it is installed (the component
 * sdk-stand-in): a build of libvexanetsdkcpp that finds it in a sysroot
 * knows by this macro that it is no maker's SDK. */
#define VEXASDK_STAND_IN 1

#ifdef __cplusplus
extern "C" {
#endif

struct _tag_NETINFO_;
struct _tag_QLIB_NETIF;
typedef struct QLIBPLUGIN_IMP QLIBPLUGIN_IMP;

enum _tag_sdk_plugin_action_ {
    SDK_PLUGIN_ACTION_INIT = 0,
    SDK_PLUGIN_ACTION_START = 1,
    SDK_PLUGIN_ACTION_STOP = 2,
    SDK_PLUGIN_ACTION_RELOAD = 3,
    SDK_PLUGIN_ACTION_LINK_UP = 4,
    SDK_PLUGIN_ACTION_LINK_DOWN = 5
};

/* libvexanetsdk.so.6 */
int VEXANetSetCard1(struct _tag_NETINFO_* current, struct _tag_NETINFO_* wanted);
int VEXANetDNSUpdate(void);
int VEXANetIFGetInfo(const char* ifname, struct _tag_QLIB_NETIF* netif, struct _tag_NETINFO_* info);
int NetRoutetableHandler(int operation, const char* route);
int QLIBNetIfLinkUpEvent(const char* ifname);
int QLIBNetIfLinkDownEvent(const char* ifname);

/* libvexasdk.so.6 */
int QLIBPluginSDKInit(const char* module, const char* path, QLIBPLUGIN_IMP** plugin);
int QLIBPluginSetArg(QLIBPLUGIN_IMP* plugin, const char* key, const char* value);
int QLIBPluginAction(enum _tag_sdk_plugin_action_ action, QLIBPLUGIN_IMP* plugin);
int QLIBPluginExit(QLIBPLUGIN_IMP* plugin);

/* libvexacore.so.6 */
int BlVEXALnxIsDHCP(const char* ifname);
int QLIBCExec(const char* command, const char* arg1, const char* arg2, const char* arg3, const char* arg4);

#ifdef __cplusplus
}
#endif

#endif
