// SPDX-License-Identifier: MIT
// A test case that needs a process of its own (a fresh dbus-glib state, another
// bus, no bus, a call that never returns) is written as a disabled test of the
// same program, beginning with VEXA_CHILD_SCENARIO(), and run here in a child
// process, with the environment it needs. This is the one place that knows how a
// scenario is launched. The child writes its syslog lines to stdout as
// "SYSLOG <priority> <text>".
#ifndef VEXA_TEST_SCENARIO_H
#define VEXA_TEST_SCENARIO_H

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "process.h"

// The first statement of a scenario: outside the child that StartScenario launches
// (say, --gtest_also_run_disabled_tests typed by hand) the scenario is skipped, since
// it may need a bus of its own or never return.
#define VEXA_CHILD_SCENARIO()                                                         \
    do {                                                                              \
        if (!::testsupport::InChildScenario())                                        \
            GTEST_SKIP() << "a child scenario: its parent test runs it in a process"; \
    } while (0)

namespace testsupport {

// Whether this process is a child scenario that StartScenario launched.
bool InChildScenario();

// Starts Suite.DISABLED_Name in a child; the caller waits or stops it.
std::unique_ptr<ChildProcess> StartScenario(const std::string& fullTestName,
                                            const std::map<std::string, std::string>& env = {});

// Runs the scenario to its end (bounded) and tells whether exactly that one test ran and passed.
::testing::AssertionResult ScenarioPasses(const std::string& fullTestName,
                                          const std::map<std::string, std::string>& env = {},
                                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs the scenario in `rounds` fresh processes, a few at a time, each bounded, and reports
// the first that failed: for races that a warmed-up process hides.
::testing::AssertionResult PassesInFreshProcesses(const std::string& fullTestName, int rounds,
                                                  const std::map<std::string, std::string>& env = {});

// How many "SYSLOG <priority> <file>:<line> <message>" lines the output holds.
size_t CountSyslog(const std::string& output, int priority, const std::string& file, const std::string& message);

}  // namespace testsupport

#endif
