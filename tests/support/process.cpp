// SPDX-License-Identifier: MIT
#include "process.h"

#include "wait.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

// Starts programs with their output sent to a file, and follows them until they are reaped.
// Running() polls without blocking and stores the exit status; WaitForOutput(), WaitExit() and
// Stop() build on it. Once m_reaped is set no more signals go out, since the system may have given
// the PID to another process. The rest are helpers for temporary folders, for re-running this
// program and for signalling a process tree.
const char kUnset[] = "\x01unset";

namespace {

int StatusToCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string MakeTempDir()
{
    char pattern[] = "/tmp/vexatest.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
{
    static int counter = 0;
    // PID and counter together keep the files of parallel test programs and of successive children
    // apart, such as "/tmp/vexatest-out.4321.2".
    m_outputPath = "/tmp/vexatest-out." + std::to_string(getpid()) + "." + std::to_string(++counter);
    const int out = open(m_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        throw std::runtime_error("cannot create " + m_outputPath);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // execv needs a null after the last argument. The pointers lead into argv's strings, which
    // outlive the fork.
    args.push_back(nullptr);

    m_pid = ForkTiedToParent();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // dup2 does not copy the close-on-exec flag, so descriptors 1 and 2 survive execv while
        // out itself closes.
        dup2(out, 1);
        dup2(out, 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        for (const auto& entry : env) {
            if (entry.second == kUnset)
                unsetenv(entry.first.c_str());
            else
                setenv(entry.first.c_str(), entry.second.c_str(), 1);
        }
        execv(args[0], args.data());
        // stderr is the output file by now, so the reason shows up in Output(), with exit code
        // 127. _exit skips the exit handlers and stdio buffers copied from the parent.
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(out);
}

ChildProcess::~ChildProcess()
{
    if (!m_reaped && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
    unlink(m_outputPath.c_str());
}

bool ChildProcess::Running()
{
    if (m_reaped)
        return false;
    // A child can be reaped only once, so the status is kept in m_status for later calls.
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
        m_reaped = true;
    return !m_reaped;
}

std::string ChildProcess::Output() const
{
    std::ifstream in(m_outputPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    // Also stops once the program has ended, when the text can no longer come.
    WaitUntil([&] { return Output().find(text) != std::string::npos || !Running(); }, timeout,
              std::chrono::milliseconds(10));
    // Reads again because the program may write the text and end between the two checks above,
    // which stops the wait although the text is there.
    return Output().find(text) != std::string::npos;
}

int ChildProcess::WaitExit(std::chrono::milliseconds timeout)
{
    if (!WaitUntil([&] { return !Running(); }, timeout, std::chrono::milliseconds(5)))
        return -1;
    return StatusToCode(m_status);
}

int ChildProcess::Stop(std::chrono::milliseconds grace)
{
    if (Running())
        kill(m_pid, SIGTERM);
    int code = WaitExit(grace);
    if (code == -1) {
        // Kill() waits for the child's end, so m_status is final when it is converted.
        Kill();
        code = StatusToCode(m_status);
    }
    return code;
}

void ChildProcess::Kill()
{
    if (m_reaped)
        return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &m_status, 0);
    m_reaped = true;
}

std::string SelfPath()
{
    char path[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0)
        throw std::runtime_error("readlink /proc/self/exe failed");
    // readlink adds no terminating null, so the length it returned sets the string's end.
    return std::string(path, static_cast<size_t>(size));
}

std::vector<std::string> ChildScenarioArgv(const std::string& fullTestName)
{
    return {SelfPath(), "--gtest_filter=" + fullTestName, "--gtest_also_run_disabled_tests"};
}

void SignalProcessTree(pid_t root, int sig)
{
    std::map<pid_t, pid_t> parents;
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    while (const dirent* entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;  // not a process
        // Any process may end meanwhile, and its stat then fails to read (ESRCH): stdio
        // reports that as a short read, where a C++ stream would throw.
        std::FILE* stat = std::fopen((std::string("/proc/") + entry->d_name + "/stat").c_str(), "r");
        if (!stat)
            continue;
        char text[1024];
        const size_t got = std::fread(text, 1, sizeof text - 1, stat);
        std::fclose(stat);
        text[got] = '\0';
        const std::string line(text);
        // The name may itself hold spaces or parentheses, so the last ')' is the one that ends it:
        // "12 (a) b) S 7" gives state S and parent 7.
        const size_t nameEnd = line.rfind(')');  // "<pid> (<name>) <state> <ppid> ..."
        if (nameEnd == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + nameEnd + 1, " %c %ld", &state, &parent) == 2)
            parents[static_cast<pid_t>(std::atol(entry->d_name))] = static_cast<pid_t>(parent);
    }
    closedir(proc);
    std::vector<pid_t> tree{root};
    // The list grows while it is walked, hence the index. With root 10, 11 a child of 10 and 12 a
    // child of 11, it becomes 10, 11, 12.
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& process : parents)
            if (process.second == tree[i])
                tree.push_back(process.first);
    // Signals go out only after the tree is complete, because a child whose parent has died gets a
    // new parent.
    for (pid_t pid : tree)
        kill(pid, sig);
}

}  // namespace testsupport
