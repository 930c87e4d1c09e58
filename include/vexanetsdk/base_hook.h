/**
 * @file base_hook.h
 * An SDK plug-in, opened by module name and path, run at actions, closed on destruction.
 */
#ifndef VEXANETSDK_BASE_HOOK_H
#define VEXANETSDK_BASE_HOOK_H

#include <map>
#include <string>

#include <vexasdk.h>

#ifndef VEXANETSDK_API
#define VEXANETSDK_API __attribute__((visibility("default")))
#endif

namespace vexanetsdk {
namespace hook {

/**
 * One SDK plug-in and its key/value arguments (the environment).
 *
 * Failures are written to syslog at LOG_ERR. One hook is used by one thread at
 * a time; derive from it and override IsValid() to gate runs on the environment.
 */
class VEXANETSDK_API BaseHook {
public:
    /** Copies module and path and opens the plug-in (Init()). Logs
     *  "Failed to init hook in module [m] and path [p]" when opening fails. */
    BaseHook(const std::string& module, const std::string& path);
    /** Closes the plug-in if it is open. */
    virtual ~BaseHook();

    BaseHook(const BaseHook&) = delete;
    BaseHook& operator=(const BaseHook&) = delete;

    /** Empties the environment and opens the plug-in; a plug-in already open
     *  is closed first. The outcome shows in m_handle (null: not open). */
    void Init();
    /** Whether the environment allows a run; true here. */
    virtual bool IsValid();
    /** Runs the plug-in at the action through sdk_s::QLIBPluginAction_S (serialised,
     *  blocks while another wrapped SDK call runs). False, with a log line, when
     *  not open, when IsValid() refuses, or when the plug-in fails. */
    bool ExecHook(_tag_sdk_plugin_action_ action);
    /** Stores the argument and hands it to the plug-in. False, with a log line, when
     *  not open (nothing stored) or when the plug-in refuses it (still stored). */
    bool SetEnv(const std::string& key, const std::string& value);
    /** The stored value for key; a key never stored is added with an empty value. */
    std::string GetEnv(const std::string& key);

protected:
    QLIBPLUGIN_IMP* m_handle;
    std::string m_module;
    std::string m_path;
    std::map<std::string, std::string> m_env;
};

}  // namespace hook
}  // namespace vexanetsdk

#endif
