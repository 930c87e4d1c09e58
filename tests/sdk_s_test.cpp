// SPDX-License-Identifier: MIT
// Serialised SDK calls: arguments and results pass through, traces bracket each
// call under the one mutex, and no two wrapped calls ever overlap.
#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "stub_helpers.h"
#include "syslog_capture.h"
#include "vexanetsdk/sdk_s.h"

using testsupport::LogLine;
using testsupport::SyslogCapture;
using vexanetsdk::sdk_s;

namespace {

_tag_NETINFO_* const kInfoA = reinterpret_cast<_tag_NETINFO_*>(0x1000);
_tag_NETINFO_* const kInfoB = reinterpret_cast<_tag_NETINFO_*>(0x2000);
_tag_QLIB_NETIF* const kNetif = reinterpret_cast<_tag_QLIB_NETIF*>(0x3000);
QLIBPLUGIN_IMP* const kPlugin = reinterpret_cast<QLIBPLUGIN_IMP*>(0x4000);

struct WrapperCase {
    const char* label;
    vexastub_func func;
    // The name expected in the trace, which is the SDK function's own, without the wrapper's _S.
    const char* sdkName;
    std::function<int()> call;
    std::string recorded;  // what the stand-in saw
};

// Eleven rows cover nine functions, as two of them have a second row for null arguments. The CExec
// row puts a null between "link" and "up", so a wrapper that took the first null as the end of the
// list would fail.
std::vector<WrapperCase> WrapperCases()
{
    return {
        {"SetCard1", VEXASTUB_VEXANetSetCard1, "VEXANetSetCard1",
         [] { return sdk_s::VEXANetSetCard1_S(kInfoA, kInfoB); },
         "VEXANetSetCard1(" + StubPtr(kInfoA) + ", " + StubPtr(kInfoB) + ")"},
        {"SetCard1Nulls", VEXASTUB_VEXANetSetCard1, "VEXANetSetCard1",
         [] { return sdk_s::VEXANetSetCard1_S(nullptr, nullptr); }, "VEXANetSetCard1(NULL, NULL)"},
        {"DNSUpdate", VEXASTUB_VEXANetDNSUpdate, "VEXANetDNSUpdate", [] { return sdk_s::VEXANetDNSUpdate_S(); },
         "VEXANetDNSUpdate()"},
        {"IsDHCP", VEXASTUB_BlVEXALnxIsDHCP, "BlVEXALnxIsDHCP", [] { return sdk_s::BlVEXALnxIsDHCP_S("eth0"); },
         "BlVEXALnxIsDHCP(\"eth0\")"},
        {"IsDHCPNull", VEXASTUB_BlVEXALnxIsDHCP, "BlVEXALnxIsDHCP", [] { return sdk_s::BlVEXALnxIsDHCP_S(nullptr); },
         "BlVEXALnxIsDHCP(NULL)"},
        {"IFGetInfo", VEXASTUB_VEXANetIFGetInfo, "VEXANetIFGetInfo",
         [] { return sdk_s::VEXANetIFGetInfo_S("wlan0", kNetif, kInfoA); },
         "VEXANetIFGetInfo(\"wlan0\", " + StubPtr(kNetif) + ", " + StubPtr(kInfoA) + ")"},
        {"Routetable", VEXASTUB_NetRoutetableHandler, "NetRoutetableHandler",
         [] { return sdk_s::NetRoutetableHandler_S(-3, "10.0.0.0/8 via 10.0.0.1"); },
         "NetRoutetableHandler(-3, \"10.0.0.0/8 via 10.0.0.1\")"},
        {"PluginAction", VEXASTUB_QLIBPluginAction, "QLIBPluginAction",
         [] { return sdk_s::QLIBPluginAction_S(SDK_PLUGIN_ACTION_STOP, kPlugin); },
         "QLIBPluginAction(2, " + StubPtr(kPlugin) + ")"},
        {"LinkUp", VEXASTUB_QLIBNetIfLinkUpEvent, "QLIBNetIfLinkUpEvent",
         [] { return sdk_s::QLIBNetIfLinkUpEvent_S("eth1"); }, "QLIBNetIfLinkUpEvent(\"eth1\")"},
        {"LinkDown", VEXASTUB_QLIBNetIfLinkDownEvent, "QLIBNetIfLinkDownEvent",
         [] { return sdk_s::QLIBNetIfLinkDownEvent_S(""); }, "QLIBNetIfLinkDownEvent(\"\")"},
        {"CExec", VEXASTUB_QLIBCExec, "QLIBCExec",
         [] { return sdk_s::QLIBCExec_S("ip", "link", nullptr, "up", nullptr); },
         "QLIBCExec(\"ip\", \"link\", NULL, \"up\", NULL)"},
    };
}

class SdkWrappers : public ::testing::Test {
protected:
    void SetUp() override
    {
        vexastub_reset();
        SyslogCapture::Clear();
        // LOG_UPTO(LOG_DEBUG) lets every priority through; the traces are written at LOG_DEBUG,
        // the lowest.
        setlogmask(LOG_UPTO(LOG_DEBUG));
    }
    // The mask belongs to the process, so the one narrowed by the masking test must not outlive
    // it, even when a check fails.
    void TearDown() override { setlogmask(LOG_UPTO(LOG_DEBUG)); }
};

// Trace(7, "QLIBCExec", "end") gives "thread (7) func (QLIBCExec) end".
std::string Trace(unsigned long thread, const std::string& func, const char* word)
{
    return "thread (" + std::to_string(thread) + ") func (" + func + ") " + word;
}

TEST_F(SdkWrappers, PassArgumentsAndResultsThroughAndTraceStartAndEnd)
{
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    for (const WrapperCase& c : WrapperCases()) {
        // Zero, a positive and a negative value: a wrapper that turned the result into a flag or
        // lost its sign would fail.
        for (int result : {0, 42, -17}) {
            SCOPED_TRACE(std::string(c.label) + " result " + std::to_string(result));
            // SetUp runs once for all 33 rounds, so each round clears both records itself; the
            // checks below expect exactly one call and two lines.
            vexastub_reset();
            SyslogCapture::Clear();
            vexastub_set_result(c.func, result);

            EXPECT_EQ(c.call(), result);

            EXPECT_EQ(StubCalls(), std::vector<std::string>{c.recorded});
            const std::vector<LogLine> lines = SyslogCapture::Lines();
            ASSERT_EQ(lines.size(), 2u);
            for (const LogLine& line : lines) {
                EXPECT_EQ(line.priority, LOG_DEBUG);
                EXPECT_EQ(line.file, "sdk_s.cpp");
                EXPECT_GT(line.line, 0);
            }
            EXPECT_EQ(lines[0].message, Trace(self, c.sdkName, "start"));
            EXPECT_EQ(lines[1].message, Trace(self, c.sdkName, "end"));
        }
    }
}

TEST_F(SdkWrappers, MaskedDebugPriorityWritesNothingAndChangesNothing)
{
    setlogmask(LOG_UPTO(LOG_INFO));
    vexastub_set_result(VEXASTUB_QLIBCExec, -5);
    EXPECT_EQ(sdk_s::QLIBCExec_S("a", "b", "c", "d", "e"), -5);
    EXPECT_EQ(sdk_s::VEXANetDNSUpdate_S(), 0);
    EXPECT_TRUE(SyslogCapture::Lines().empty());
    EXPECT_EQ(StubCalls().size(), 2u);
}

TEST_F(SdkWrappers, EightThreadsNeverOverlapAndTracesNeverInterleave)
{
    const std::vector<WrapperCase> cases = WrapperCases();
    // The delay keeps each call open long enough for a second one to be seen inside it.
    for (int f = 0; f < VEXASTUB_FUNC_COUNT; ++f)
        vexastub_set_delay_us(static_cast<vexastub_func>(f), 300);
    constexpr int kThreads = 8;
    constexpr int kCallsEach = 25;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Threads wait here until all have been created, so that they compete from their first
            // call.
            while (!go)
                std::this_thread::yield();
            // Each thread starts at a different row, so different functions meet: thread 7 ends at
            // i = 24 with (7 + 24) % 11 = 9, the LinkDown row.
            for (int i = 0; i < kCallsEach; ++i)
                cases[(t + i) % cases.size()].call();
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(vexastub_max_in_flight(), 1);
    EXPECT_EQ(StubCalls().size(), static_cast<size_t>(kThreads * kCallsEach));
    const std::vector<LogLine> lines = SyslogCapture::Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kThreads * kCallsEach));
    // Lines are taken in pairs, start then end; 200 calls give 400 lines.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        const std::string& start = lines[i].message;
        // A shorter message would make size() - 6 wrap round and substr throw.
        ASSERT_GE(start.size(), 6u);
        ASSERT_EQ(start.substr(start.size() - 6), " start") << "line " << i;
        // The end line right after carries the same thread and function.
        EXPECT_EQ(lines[i + 1].message, start.substr(0, start.size() - 5) + "end") << "line " << i + 1;
    }
}

TEST_F(SdkWrappers, WaitForTheMutexBeforeWritingOrCalling)
{
    // Until the unlock below, checks must be EXPECT: an ASSERT would return with the mutex held
    // and the thread not joined.
    pthread_mutex_lock(&sdk_s::m_sdk_s);
    // A value the wrapper does not return here, so the final 0 shows that the call finished.
    std::atomic<int> result{-1000};
    std::thread caller([&] { result = sdk_s::BlVEXALnxIsDHCP_S("eth0"); });
    // Proves an absence: a wrapper that did not wait would write its line and call the
    // stand-in microseconds after its thread starts; 100 ms covers the start many times.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(vexastub_call_count(), 0u);
    EXPECT_TRUE(SyslogCapture::Lines().empty());
    // Must come before the join, since the caller can't end until it gets the mutex.
    pthread_mutex_unlock(&sdk_s::m_sdk_s);
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(vexastub_call_count(), 1u);
    EXPECT_EQ(SyslogCapture::Lines().size(), 2u);
}

TEST_F(SdkWrappers, MutexIsFreeAfterEveryCall)
{
    vexastub_set_result(VEXASTUB_VEXANetDNSUpdate, -1);
    sdk_s::VEXANetDNSUpdate_S();
    // trylock reports a mutex left locked instead of hanging on it, and ASSERT keeps the unlock
    // from running without the lock.
    ASSERT_EQ(pthread_mutex_trylock(&sdk_s::m_sdk_s), 0);
    pthread_mutex_unlock(&sdk_s::m_sdk_s);
}

}  // namespace
