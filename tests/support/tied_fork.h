// SPDX-License-Identifier: MIT
// fork() with the child tied to this process's life, for the tests and the benchmarks.
#ifndef VEXA_TEST_TIED_FORK_H
#define VEXA_TEST_TIED_FORK_H

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

namespace testsupport {

// fork(), with the child set to get SIGKILL when this process dies; returns as fork() does.
inline pid_t ForkTiedToParent()
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)  // the parent died before the line above
            _exit(127);
    }
    return pid;
}

}  // namespace testsupport

#endif
