// SPDX-License-Identifier: MIT
// The tests' one bounded wait, and their clocks.
#ifndef VEXA_TEST_WAIT_H
#define VEXA_TEST_WAIT_H

#include <chrono>
#include <thread>

namespace testsupport {

// Polls done() every `poll` until it returns true (true) or timeout has passed (false).
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout,
               std::chrono::microseconds poll = std::chrono::milliseconds(2))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// Does act(), then waits up to `each` for done(), up to `attempts` times: for a
// subscription that shows it is in place only when a signal sent to it arrives.
template <typename Act, typename Done>
bool RepeatUntil(Act act, Done done, int attempts, std::chrono::milliseconds each)
{
    for (int i = 0; i < attempts; ++i) {
        act();
        if (WaitUntil(done, each))
            return true;
    }
    return false;
}

inline long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline long long NowMs() { return NowNs() / 1000000; }

}  // namespace testsupport

#endif
