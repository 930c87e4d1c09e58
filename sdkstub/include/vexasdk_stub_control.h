// SPDX-License-Identifier: MIT
/* Control interface of the SDK stand-in, for tests and examples only.
 * Every setting lasts until vexastub_reset(). */
#ifndef VEXASDK_STUB_CONTROL_H
#define VEXASDK_STUB_CONTROL_H

#include <stddef.h>

#include "vexasdk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum vexastub_func {
    VEXASTUB_VEXANetSetCard1,
    VEXASTUB_VEXANetDNSUpdate,
    VEXASTUB_BlVEXALnxIsDHCP,
    VEXASTUB_VEXANetIFGetInfo,
    VEXASTUB_NetRoutetableHandler,
    VEXASTUB_QLIBPluginAction,
    VEXASTUB_QLIBNetIfLinkUpEvent,
    VEXASTUB_QLIBNetIfLinkDownEvent,
    VEXASTUB_QLIBCExec,
    VEXASTUB_QLIBPluginSDKInit,
    VEXASTUB_QLIBPluginSetArg,
    VEXASTUB_QLIBPluginExit,
    VEXASTUB_FUNC_COUNT
};

/* Back to the default: every function succeeds at once, nothing recorded,
 * no plug-in failure scripted. Open plug-ins stay open. */
void vexastub_reset(void);

/* The result a function returns from now on (default 0). For QLIBPluginSDKInit
 * a negative result means the open fails and stores no handle. */
void vexastub_set_result(enum vexastub_func func, int result);

/* Time a function spends inside its call, counted as in flight. */
void vexastub_set_delay_us(enum vexastub_func func, unsigned int usec);

/* Whether calls are recorded (default yes; vexastub_reset() does not change it).
 * Benchmarks turn it off so that the record does not weigh on the calls. */
void vexastub_set_recording(int on);

/* Recorded calls, oldest first, as text: Name(arg, ...), strings quoted,
 * null pointers as NULL, other pointers as %p. At most 100000 are kept. */
size_t vexastub_call_count(void);
/* Copies call `index` into buf (NUL-terminated, cut to size); 0, or -1 past the end. */
int vexastub_call_text(size_t index, char* buf, size_t size);

/* Calls inside a stand-in function right now, and the most ever seen at once. */
int vexastub_in_flight(void);
int vexastub_max_in_flight(void);

/* Plug-in scripting. */
void vexastub_plugin_fail_open(const char* module, const char* path);
void vexastub_plugin_refuse_arg(const char* key);
void vexastub_plugin_fail_action(int action);

/* Plug-ins open now; closes received of open plug-ins, in order; closes of
 * something that was not an open plug-in (null, unknown or closed twice). */
size_t vexastub_plugin_open_count(void);
size_t vexastub_plugin_close_count(void);
const QLIBPLUGIN_IMP* vexastub_plugin_closed(size_t index);
size_t vexastub_plugin_bad_close_count(void);

#ifdef __cplusplus
}
#endif

#endif
