// SPDX-License-Identifier: MIT
#include "scenario.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "syslog_capture.h"

namespace testsupport {

namespace {
// Launches a disabled test in a child process and judges it by exit code and output. StartScenario
// puts a marker variable in the child's environment, and InChildScenario reads it back there.
// ScenarioPasses and PassesInFreshProcesses wait for such children and look for GoogleTest's
// summary line, while CountSyslog picks the echoed log lines out of the same kind of output.
const char kChildVariable[] = "VEXA_CHILD";
}

bool InChildScenario() { return std::getenv(kChildVariable) != nullptr; }

std::unique_ptr<ChildProcess> StartScenario(const std::string& fullTestName,
                                            const std::map<std::string, std::string>& env)
{
    std::map<std::string, std::string> childEnv = env;
    // Set after env is copied, so a caller's entry of the same name can't replace the marker.
    childEnv[kChildVariable] = "1";
    childEnv["VEXA_LOG_TO_STDOUT"] = "1";
    return std::unique_ptr<ChildProcess>(new ChildProcess(ChildScenarioArgv(fullTestName), childEnv));
}

::testing::AssertionResult ScenarioPasses(const std::string& fullTestName,
                                          const std::map<std::string, std::string>& env,
                                          std::chrono::milliseconds timeout)
{
    std::unique_ptr<ChildProcess> child = StartScenario(fullTestName, env);
    int code = child->WaitExit(timeout);
    if (code == -1)
        return ::testing::AssertionFailure() << fullTestName << " still running after the time-out (killed)\n"
                                             << child->Output();
    const std::string output = child->Output();
    // The exit code alone proves too little: a scenario that was skipped also ends with 0, but its
    // summary doesn't say that one test passed.
    if (code != 0 || output.find("[  PASSED  ] 1 test.") == std::string::npos)
        return ::testing::AssertionFailure() << fullTestName << " exited with " << code << "\n" << output;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PassesInFreshProcesses(const std::string& fullTestName, int rounds,
                                                  const std::map<std::string, std::string>& env)
{
    constexpr int kAtOnce = 4;
    for (int round = 0; round < rounds; round += kAtOnce) {
        std::vector<std::unique_ptr<ChildProcess>> children;
        // The second bound cuts the last batch short: with 10 rounds the batches start at 0, 4 and
        // 8 and hold 4, 4 and 2 children.
        for (int i = round; i < round + kAtOnce && i < rounds; ++i)
            children.push_back(StartScenario(fullTestName, env));
        for (size_t i = 0; i < children.size(); ++i) {
            const int code = children[i]->WaitExit(std::chrono::seconds(60));
            const std::string output = children[i]->Output();
            if (code != 0 || output.find("[  PASSED  ] 1 test.") == std::string::npos)
                return ::testing::AssertionFailure() << fullTestName << " failed in process " << round + i + 1 << " of "
                                                     << rounds << " (exit " << code << ")\n"
                                                     << output;
        }
    }
    return ::testing::AssertionSuccess();
}

size_t CountSyslog(const std::string& output, int priority, const std::string& file, const std::string& message)
{
    std::istringstream in(output);
    const std::string tag = "SYSLOG " + std::to_string(priority) + " ";
    size_t count = 0;
    for (std::string text; std::getline(in, text);) {
        // rfind from position 0 matches only at the start of a line, so the tag in the middle of
        // other output doesn't count. A logged text with a line break is seen only up to the
        // break.
        if (text.rfind(tag, 0) != 0)
            continue;
        const LogLine line = ParseLogLine(priority, text.substr(tag.size()));
        count += line.file == file && line.message == message;
    }
    return count;
}

}  // namespace testsupport
