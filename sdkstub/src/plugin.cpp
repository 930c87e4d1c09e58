// SPDX-License-Identifier: MIT
// libvexasdk.so.6: plug-ins. An open plug-in is a heap object that remembers
// its module, path and arguments; closing frees it.
#include <map>
#include <string>

#include "stub_state.h"

// Completes the type vexasdk.h only declares, so SDK callers hold an opaque handle, allocated by
// QLIBPluginSDKInit and freed by QLIBPluginExit.
struct QLIBPLUGIN_IMP {
    std::string module;
    std::string path;
    std::map<std::string, std::string> args;
};

extern "C" {

int QLIBPluginSDKInit(const char* module, const char* path, QLIBPLUGIN_IMP** plugin)
{
    StubCall call(VEXASTUB_QLIBPluginSDKInit, "QLIBPluginSDKInit(" + StubArgText(module) + ", " + StubArgText(path) +
                                                  ", " + StubArgText(static_cast<const void*>(plugin)) + ")");
    // Must precede both branches below, since each writes through plugin.
    if (!plugin)
        return -1;
    if (call.Result() < 0 || vexastub_internal_open_fails(module, path)) {
        *plugin = nullptr;
        // A negative set result wins over the scripted failure: -5 returns -5, while a scripted
        // failure with result 0 or 3 returns -1.
        return call.Result() < 0 ? call.Result() : -1;
    }
    *plugin = new QLIBPLUGIN_IMP{module ? module : "", path ? path : "", {}};
    // Registers the handle so that QLIBPluginExit can recognise it as open.
    vexastub_internal_opened(*plugin);
    return call.Result();
}

int QLIBPluginSetArg(QLIBPLUGIN_IMP* plugin, const char* key, const char* value)
{
    StubCall call(VEXASTUB_QLIBPluginSetArg, "QLIBPluginSetArg(" + StubArgText(static_cast<const void*>(plugin)) +
                                                 ", " + StubArgText(key) + ", " + StubArgText(value) + ")");
    if (!plugin || vexastub_internal_arg_refused(key))
        return -1;
    // Null becomes an empty string, as std::string cannot be built from null. A repeated key
    // overwrites its value, and the argument is stored whatever result is returned.
    plugin->args[key ? key : ""] = value ? value : "";
    return call.Result();
}

int QLIBPluginAction(enum _tag_sdk_plugin_action_ action, QLIBPLUGIN_IMP* plugin)
{
    StubCall call(VEXASTUB_QLIBPluginAction, "QLIBPluginAction(" + StubArgText(static_cast<int>(action)) + ", " +
                                                 StubArgText(static_cast<const void*>(plugin)) + ")");
    if (vexastub_internal_action_fails(static_cast<int>(action)))
        return -1;
    return call.Result();
}

int QLIBPluginExit(QLIBPLUGIN_IMP* plugin)
{
    StubCall call(VEXASTUB_QLIBPluginExit, "QLIBPluginExit(" + StubArgText(static_cast<const void*>(plugin)) + ")");
    // Decides before the delete, so a null, unknown or already closed handle returns -1 and is not
    // freed.
    if (!vexastub_internal_closed(plugin))
        return -1;
    delete plugin;
    // A negative set result still leaves the plug-in closed and freed.
    return call.Result();
}

}  // extern "C"
