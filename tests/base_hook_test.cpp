// SPDX-License-Identifier: MIT
// The plug-in hook: opening, arguments, runs, refusals and closing, against the SDK stand-in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "stub_helpers.h"
#include "syslog_capture.h"
#include "vexanetsdk/base_hook.h"
#include "vexanetsdk/sdk_s.h"

// A plug-in opening that writes a handle and then fails, as an SDK may: while armed, the
// next QLIBPluginSDKInit of the process writes one that was never opened and returns -1;
// otherwise it is the stand-in's own.
namespace {
// Null means disarmed. The opening that uses the pointer also sets it back to null, so arming
// lasts for one call; SetUp does not reset it, so a test that arms it must also open a hook. It
// does not own what it points to.
QLIBPLUGIN_IMP* g_handleOfAFailedOpen = nullptr;
}  // namespace

extern "C" int QLIBPluginSDKInit(const char* module, const char* path, QLIBPLUGIN_IMP** plugin)
{
    using Init = int (*)(const char*, const char*, QLIBPLUGIN_IMP**);
    static const Init standIn = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "QLIBPluginSDKInit"));
    if (g_handleOfAFailedOpen && plugin) {
        *plugin = g_handleOfAFailedOpen;
        g_handleOfAFailedOpen = nullptr;
        return -1;
    }
    return standIn(module, path, plugin);
}

using testsupport::LogLine;
using testsupport::SyslogCapture;
using vexanetsdk::hook::BaseHook;

namespace {

// A derived hook as a daemon writes one: its own validity check, reading the environment.
class GatedHook : public BaseHook {
public:
    GatedHook(const std::string& module, const std::string& path) : BaseHook(module, path) {}
    // Without an "enabled" key the answer is false, and GetEnv leaves an empty entry behind. The
    // count goes up whatever the answer, so tests can tell "not consulted" from "consulted and
    // refused".
    bool IsValid() override
    {
        ++validityChecks;
        return GetEnv("enabled") == "yes";
    }
    QLIBPLUGIN_IMP* Handle() const { return m_handle; }
    // A reference to the live map: looking here adds no key, which GetEnv would do.
    const std::map<std::string, std::string>& Env() const { return m_env; }
    using BaseHook::Init;

    int validityChecks = 0;
};

class Hook : public ::testing::Test {
protected:
    void SetUp() override
    {
        vexastub_reset();
        SyslogCapture::Clear();
    }
    // Runs after the test body, when the hooks local to it are destroyed, so the closes made by
    // their destructors are counted too.
    void TearDown() override
    {
        EXPECT_EQ(vexastub_plugin_open_count(), 0u) << "a plug-in was left open";
        EXPECT_EQ(vexastub_plugin_bad_close_count(), 0u) << "a close of something not open";
    }
    // Compares the whole list of errors since the last Clear, so a repeated or additional line
    // fails as well. Clear the capture before the step under test.
    void ExpectOnlyError(const std::string& message)
    {
        EXPECT_EQ(SyslogCapture::ErrorMessages("base_hook.cpp"), std::vector<std::string>{message});
    }
};

TEST_F(Hook, OpensRunsAndClosesExactlyOnce)
{
    // Kept outside the block because the hook is gone when the close is checked; only the
    // pointer's value is compared.
    const QLIBPLUGIN_IMP* handle = nullptr;
    {
        GatedHook hook("dhcp", "/usr/lib/plugins/dhcp.so");
        handle = hook.Handle();
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(hook.SetEnv("enabled", "yes"));
        EXPECT_TRUE(hook.ExecHook(SDK_PLUGIN_ACTION_START));
        EXPECT_EQ(vexastub_plugin_close_count(), 0u);
    }
    ASSERT_EQ(vexastub_plugin_close_count(), 1u);
    EXPECT_EQ(vexastub_plugin_closed(0), handle);

    const std::vector<std::string> calls = StubCalls();
    ASSERT_EQ(calls.size(), 4u);
    // Only the start is compared, since the third argument is an address that the test does not
    // know.
    EXPECT_EQ(calls[0].rfind("QLIBPluginSDKInit(\"dhcp\", \"/usr/lib/plugins/dhcp.so\", ", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1], "QLIBPluginSetArg(" + StubPtr(handle) + ", \"enabled\", \"yes\")");
    EXPECT_EQ(calls[2], "QLIBPluginAction(1, " + StubPtr(handle) + ")");
    EXPECT_EQ(calls[3], "QLIBPluginExit(" + StubPtr(handle) + ")");
    EXPECT_TRUE(SyslogCapture::ErrorMessages("base_hook.cpp").empty());
}

TEST_F(Hook, RunGoesThroughTheSerialisedWrapper)
{
    BaseHook hook("m", "p");
    ASSERT_TRUE(hook.ExecHook(SDK_PLUGIN_ACTION_RELOAD));
    std::vector<std::string> traces;
    for (const LogLine& line : SyslogCapture::Lines())
        if (line.priority == LOG_DEBUG && line.file == "sdk_s.cpp")
            traces.push_back(line.message.substr(line.message.find(" func ")));
    EXPECT_EQ(traces, (std::vector<std::string>{" func (QLIBPluginAction) start", " func (QLIBPluginAction) end"}));
}

TEST_F(Hook, FailedOpeningLogsOnceAndRefusesEverythingButGetEnv)
{
    // One round fails the opening for this module and path, the other makes the call return -9.
    // The reset at the top of each round removes the failure set up by the round before.
    for (bool byResult : {false, true}) {
        SCOPED_TRACE(byResult ? "open returns a negative result" : "open fails for module and path");
        vexastub_reset();
        SyslogCapture::Clear();
        if (byResult)
            vexastub_set_result(VEXASTUB_QLIBPluginSDKInit, -9);
        else
            vexastub_plugin_fail_open("wifi", "/opt/wifi.so");
        {
            GatedHook hook("wifi", "/opt/wifi.so");
            EXPECT_EQ(hook.Handle(), nullptr);
            ExpectOnlyError("Failed to init hook in module [wifi] and path [/opt/wifi.so]");

            SyslogCapture::Clear();
            EXPECT_FALSE(hook.SetEnv("enabled", "yes"));
            ExpectOnlyError("Not init or init failed");
            // Refused for want of an open plug-in, the value is not stored, unlike one that the
            // plug-in itself refuses, which stays. This look comes before GetEnv below, which
            // could add the key itself.
            EXPECT_TRUE(hook.Env().empty());

            SyslogCapture::Clear();
            EXPECT_FALSE(hook.ExecHook(SDK_PLUGIN_ACTION_START));
            ExpectOnlyError("Not init or init failed");
            EXPECT_EQ(hook.validityChecks, 0) << "IsValid consulted on a hook that is not open";
            EXPECT_EQ(hook.GetEnv("enabled"), "");
        }
        EXPECT_EQ(vexastub_plugin_close_count(), 0u);
        for (const std::string& call : StubCalls())
            EXPECT_EQ(call.find("QLIBPluginExit"), std::string::npos) << call;
    }
}

TEST_F(Hook, InvalidEnvironmentNeverReachesThePlugin)
{
    GatedHook hook("m", "p");
    ASSERT_TRUE(hook.SetEnv("enabled", "no"));
    SyslogCapture::Clear();
    EXPECT_FALSE(hook.ExecHook(SDK_PLUGIN_ACTION_START));
    ExpectOnlyError("Hook environment is not valid");
    EXPECT_EQ(hook.validityChecks, 1);
    // The false result alone would not show whether the plug-in was run before the refusal, so the
    // recorded calls are searched too.
    for (const std::string& call : StubCalls())
        EXPECT_EQ(call.find("QLIBPluginAction"), std::string::npos) << call;
}

TEST_F(Hook, FailedRunLogsTheActionAsDecimal)
{
    // Only this action is set to fail: LINK_UP still succeeds on the same hook, and LINK_DOWN
    // appears in the log line as its number, 5.
    vexastub_plugin_fail_action(SDK_PLUGIN_ACTION_LINK_DOWN);
    BaseHook hook("m", "p");
    EXPECT_TRUE(hook.ExecHook(SDK_PLUGIN_ACTION_LINK_UP));
    EXPECT_FALSE(hook.ExecHook(SDK_PLUGIN_ACTION_LINK_DOWN));
    ExpectOnlyError("Failed to exec hook at action [5]");
}

TEST_F(Hook, SetEnvKeepsTheLastValueAndHandsEveryValueOver)
{
    vexastub_plugin_refuse_arg("mtu");
    GatedHook hook("m", "p");
    EXPECT_TRUE(hook.SetEnv("iface", "eth0"));
    EXPECT_TRUE(hook.SetEnv("iface", "eth1"));
    EXPECT_EQ(hook.GetEnv("iface"), "eth1");

    SyslogCapture::Clear();
    EXPECT_FALSE(hook.SetEnv("mtu", "9000"));
    ExpectOnlyError("Failed to set plugin argument key=mtu value=9000");
    EXPECT_EQ(hook.GetEnv("mtu"), "9000") << "a refused value stays in the environment";

    const std::string handle = StubPtr(hook.Handle());
    std::vector<std::string> setArgs;
    for (const std::string& call : StubCalls())
        if (call.rfind("QLIBPluginSetArg", 0) == 0)
            setArgs.push_back(call);
    // Three calls for two keys: the map holds just "eth1" for "iface", but the plug-in was given
    // "eth0" first, then "eth1", and also the "mtu" value it refused.
    EXPECT_EQ(setArgs, (std::vector<std::string>{"QLIBPluginSetArg(" + handle + ", \"iface\", \"eth0\")",
                                                 "QLIBPluginSetArg(" + handle + ", \"iface\", \"eth1\")",
                                                 "QLIBPluginSetArg(" + handle + ", \"mtu\", \"9000\")"}));
}

TEST_F(Hook, GetEnvOfAnUnknownKeyAddsItEmpty)
{
    GatedHook hook("m", "p");
    EXPECT_EQ(hook.GetEnv("missing"), "");
    EXPECT_EQ(hook.Env(), (std::map<std::string, std::string>{{"missing", ""}}));
    // The one call is the opening made by the constructor.
    EXPECT_EQ(StubCalls().size(), 1u) << "GetEnv called the SDK";
}

// What a failed opening wrote is no handle: the hook neither uses nor closes it.
TEST_F(Hook, AFailedOpeningThatWroteAHandleKeepsNone)
{
    alignas(void*) unsigned char neverOpened[64] = {};
    for (bool again : {false, true}) {
        SCOPED_TRACE(again ? "the second opening, by Init" : "the first opening, by the constructor");
        SyslogCapture::Clear();
        {
            if (!again)
                g_handleOfAFailedOpen = reinterpret_cast<QLIBPLUGIN_IMP*>(neverOpened);
            GatedHook hook("m", "p");
            if (again) {
                ASSERT_NE(hook.Handle(), nullptr);
                // Armed only after the constructor has opened a real plug-in; armed earlier, the
                // constructor would use it up and Init would open normally.
                g_handleOfAFailedOpen = reinterpret_cast<QLIBPLUGIN_IMP*>(neverOpened);
                hook.Init();
            }
            EXPECT_EQ(hook.Handle(), nullptr);
            EXPECT_FALSE(hook.SetEnv("enabled", "yes"));
            EXPECT_FALSE(hook.ExecHook(SDK_PLUGIN_ACTION_START));
            // Both rounds give the same three lines, one each from the failed opening, SetEnv and
            // ExecHook; in the second round the constructor's successful opening logs no error.
            EXPECT_EQ(SyslogCapture::ErrorMessages("base_hook.cpp"),
                      (std::vector<std::string>{"Failed to init hook in module [m] and path [p]",
                                                "Not init or init failed", "Not init or init failed"}));
        }
        // Checked after the block so that the destructor has run. The counts are not reset between
        // rounds, so the second check covers both.
        EXPECT_EQ(vexastub_plugin_bad_close_count(), 0u) << "the hook closed what the failed opening wrote";
        for (const std::string& call : StubCalls())
            EXPECT_EQ(call.find("QLIBPluginAction"), std::string::npos) << call;
    }
}

TEST_F(Hook, InitAgainClosesTheOpenPluginFirst)
{
    GatedHook hook("m", "p");
    QLIBPLUGIN_IMP* first = hook.Handle();
    ASSERT_TRUE(hook.SetEnv("enabled", "yes"));

    hook.Init();
    // Init empties the environment, so a caller must set its keys again before the next run; this
    // hook's IsValid would now refuse it.
    EXPECT_TRUE(hook.Env().empty());
    ASSERT_EQ(vexastub_plugin_close_count(), 1u);
    EXPECT_EQ(vexastub_plugin_closed(0), first);
    ASSERT_NE(hook.Handle(), nullptr);

    vexastub_plugin_fail_open("m", "p");
    SyslogCapture::Clear();
    hook.Init();
    EXPECT_EQ(hook.Handle(), nullptr) << "a failed second opening leaves the hook not open";
    // Two openings succeeded and both are closed: the second plug-in is closed even though the
    // opening meant to replace it fails, so the hook does not fall back to the old handle.
    EXPECT_EQ(vexastub_plugin_close_count(), 2u);
    ExpectOnlyError("Failed to init hook in module [m] and path [p]");
}

}  // namespace
