// SPDX-License-Identifier: MIT
#include "vexanetsdk/base_hook.h"

#include "log.h"
#include "log_text.h"
#include "vexanetsdk/sdk_s.h"

namespace vexanetsdk {
namespace hook {

// Holds one SDK plug-in open for the lifetime of the object and passes actions and arguments to
// it. The constructor opens it through Init and the destructor closes it. A failed opening is only
// logged and leaves m_handle null, which ExecHook and SetEnv check before they reach the SDK.
BaseHook::BaseHook(const std::string& module, const std::string& path)
    : m_handle(nullptr), m_module(module), m_path(path), m_env()
{
    Init();
}

BaseHook::~BaseHook()
{
    if (m_handle)
        QLIBPluginExit(m_handle);
}

// Can be called again to reopen the plug-in, which starts with no remembered arguments.
void BaseHook::Init()
{
    m_env.clear();
    // A second opening would otherwise leak the plug-in already open.
    if (m_handle) {
        QLIBPluginExit(m_handle);
        m_handle = nullptr;
    }
    if (QLIBPluginSDKInit(m_module.c_str(), m_path.c_str(), &m_handle) < 0) {
        VEXA_LOG(LOG_ERR, "Failed to init hook in module [%s] and path [%s]", detail::LogText(m_module.c_str()).c_str(),
                 detail::LogText(m_path.c_str()).c_str());
        // Whatever the failed call left in the handle is discarded, so the destructor does not
        // close it.
        m_handle = nullptr;
    }
}

bool BaseHook::IsValid() { return true; }

bool BaseHook::ExecHook(_tag_sdk_plugin_action_ action)
{
    if (!m_handle) {
        VEXA_LOG(LOG_ERR, "Not init or init failed");
        return false;
    }
    if (!IsValid()) {
        VEXA_LOG(LOG_ERR, "Hook environment is not valid");
        return false;
    }
    if (sdk_s::QLIBPluginAction_S(action, m_handle) < 0) {
        VEXA_LOG(LOG_ERR, "Failed to exec hook at action [%d]", static_cast<int>(action));
        return false;
    }
    return true;
}

bool BaseHook::SetEnv(const std::string& key, const std::string& value)
{
    if (!m_handle) {
        VEXA_LOG(LOG_ERR, "Not init or init failed");
        return false;
    }
    // Copied before the environment changes: memory running out leaves it as it was.
    std::string stored(value);
    // The value is remembered before the plug-in is asked, so GetEnv returns it even when the
    // plug-in refuses it.
    m_env[key].swap(stored);
    if (QLIBPluginSetArg(m_handle, key.c_str(), value.c_str()) < 0) {
        VEXA_LOG(LOG_ERR, "Failed to set plugin argument key=%s value=%s", detail::LogText(key.c_str()).c_str(),
                 detail::LogText(value.c_str()).c_str());
        return false;
    }
    return true;
}

// Answers from m_env without asking the plug-in; an unknown key gives an empty string and is added
// to the map.
std::string BaseHook::GetEnv(const std::string& key) { return m_env[key]; }

}  // namespace hook
}  // namespace vexanetsdk
