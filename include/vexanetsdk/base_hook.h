// SPDX-License-Identifier: MIT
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
/** Exports a public class from the library, which is built with hidden visibility. */
#define VEXANETSDK_API __attribute__((visibility("default")))
#endif

namespace vexanetsdk {
namespace hook {

/**
 * One SDK plug-in and its key/value arguments (the environment).
 *
 * Failures are written to syslog at LOG_ERR, each line beginning with the library's
 * source file and line, with text from the caller escaped and cut as DBusClient
 * describes. One hook is used by one thread at a time; derive from it and override
 * IsValid() to gate runs on the environment. Opening, closing and handing over
 * arguments call the SDK directly and block for as long as it takes; only
 * ExecHook() goes through the serialised wrapper.
 */
class VEXANETSDK_API BaseHook {
public:
    /** Copies module and path and opens the plug-in (Init()). Logs
     *  "Failed to init hook in module [m] and path [p]" when opening fails; the hook
     *  is built all the same, with m_handle null. Blocks while the SDK opens the plug-in.
     *  @param module the SDK plug-in's module name.
     *  @param path the file of the plug-in. */
    BaseHook(const std::string& module, const std::string& path);
    /** Closes the plug-in if it is open (QLIBPluginExit()); logs nothing. */
    virtual ~BaseHook();

    /** Not copyable: a hook owns its open plug-in. */
    BaseHook(const BaseHook&) = delete;
    /** Not copyable: a hook owns its open plug-in. */
    BaseHook& operator=(const BaseHook&) = delete;

    /** Empties the environment and opens the plug-in; a plug-in already open
     *  is closed first. The outcome shows in m_handle (null: not open); a failure logs
     *  "Failed to init hook in module [m] and path [p]". Blocks while the SDK closes and
     *  opens the plug-in.
     *  differs: see @ref differences "Where this library differs", the rows on Init. */
    void Init();
    /** Whether the environment allows a run; ExecHook() asks it before each run.
     *  Logs nothing and does not block.
     *  @return true here; an override returns false to refuse the run. */
    virtual bool IsValid();
    /** Runs the plug-in at the action through sdk_s::QLIBPluginAction_S (serialised,
     *  blocks while another wrapped SDK call runs). False, with a log line, when
     *  not open, when IsValid() refuses, or when the plug-in fails.
     *  @param action the action to run the plug-in at, such as SDK_PLUGIN_ACTION_START.
     *  @return true when the plug-in ran; false, logging "Not init or init failed" (not
     *  open), "Hook environment is not valid" (IsValid() refused) or "Failed to exec hook
     *  at action [<action number>]" (the SDK's result was negative). */
    bool ExecHook(_tag_sdk_plugin_action_ action);
    /** Stores the argument and hands it to the plug-in. False, with a log line, when
     *  not open (nothing stored) or when the plug-in refuses it (still stored).
     *  Blocks while the SDK takes the argument.
     *  @param key the argument's name.
     *  @param value the argument's value.
     *  @return true when stored and taken; false, logging "Not init or init failed" (not
     *  open) or "Failed to set plugin argument key=<key> value=<value>" (the SDK refused). */
    bool SetEnv(const std::string& key, const std::string& value);
    /** The stored value for key; a key never stored is added with an empty value.
     *  Logs nothing and does not block.
     *  @param key the argument's name.
     *  @return the value last stored by SetEnv(), or an empty string. */
    std::string GetEnv(const std::string& key);

protected:
    /** The open plug-in; null when opening failed or nothing is open. */
    QLIBPLUGIN_IMP* m_handle;
    /** The plug-in's module name, as constructed. */
    std::string m_module;
    /** The plug-in's file, as constructed. */
    std::string m_path;
    /** The arguments stored by SetEnv(), by name; Init() empties it. */
    std::map<std::string, std::string> m_env;
};

}  // namespace hook
}  // namespace vexanetsdk

#endif
