// SPDX-License-Identifier: MIT
// A process's resident memory and open descriptors, sampled every so many inputs and
// bounded against the first sample after the fuzzer has settled.
#ifndef VEXA_FUZZ_HOSTILE_RESOURCES_H
#define VEXA_FUZZ_HOSTILE_RESOURCES_H

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace hostile {

struct Usage {
    long rssKiB = -1;
    long fds = -1;
};

inline Usage UsageOf(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    Usage usage;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rssKiB = std::atol(line.c_str() + 6);
    if (DIR* fds = opendir((proc + "/fd").c_str())) {
        usage.fds = 0;
        while (const dirent* entry = readdir(fds))
            usage.fds += entry->d_name[0] != '.';
        closedir(fds);
        if (pid == getpid())
            --usage.fds;  // the one opendir held
    }
    return usage;
}

class Growth {
public:
    explicit Growth(const char* who) : m_who(who) {}
    // Takes a sample: the first is the baseline; false when a later one is past its bounds.
    bool Within(const Usage& now, long rssSlackKiB, long fdSlack)
    {
        std::fprintf(stderr, "hostile peer: %s: %ld KiB resident, %ld descriptors\n", m_who, now.rssKiB, now.fds);
        if (m_base.rssKiB < 0) {
            m_base = now;
            return true;
        }
        return now.rssKiB <= m_base.rssKiB + rssSlackKiB && now.fds <= m_base.fds + fdSlack;
    }
    const Usage& Base() const { return m_base; }

private:
    const char* m_who;
    Usage m_base;
};

}  // namespace hostile

#endif
