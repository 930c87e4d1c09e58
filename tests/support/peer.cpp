// SPDX-License-Identifier: MIT
#include "peer.h"

#include "wait.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "private_bus.h"

#ifndef VEXA_PYTHON
// Runs the Python peer as a child process and talks to it through its output, a record file and
// gdbus. The constructor blocks until the peer prints its READY line, and takes the unique name
// from it. Record() rereads the file on each call, and WaitForRecord() polls Record().
// RunCommand() is the general bounded run of a program, which GdbusCall() uses with the peer's
// path and interface.
#define VEXA_PYTHON "/usr/bin/python3"
#endif

namespace testsupport {

const char kPeerPath[] = "/org/example/Peer";
const char kPeerInterface[] = "org.example.Peer";

Peer::Peer(const std::string& name, const std::string& bus, const std::map<std::string, std::string>& env)
    : m_dir(MakeTempDir()), m_recordPath(m_dir + "/record.txt")
{
    m_process.reset(new ChildProcess(
        {VEXA_PYTHON, TestSourcePath("peer/peer.py"), "--bus", bus, "--name", name, "--record", m_recordPath}, env));
    if (!m_process->WaitForOutput("READY ", std::chrono::seconds(20)))
        throw std::runtime_error("peer did not take " + name + ": " + m_process->Output());
    const std::string output = m_process->Output();
    // Skips the six characters of "READY ", so a line "READY :1.7" gives the unique name ":1.7".
    const size_t start = output.find("READY ") + 6;
    m_uniqueName = output.substr(start, output.find('\n', start) - start);
}

Peer::~Peer()
{
    // The peer has to end before its record file goes, and rmdir removes the folder only once it
    // is empty.
    Stop();
    unlink(m_recordPath.c_str());
    rmdir(m_dir.c_str());
}

void Peer::Stop()
{
    if (m_process)
        m_process->Stop();
}

std::vector<std::string> Peer::Record() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_recordPath);
    // Introspect calls are left out, so tests compare only the other calls. A file that cannot be
    // opened gives an empty list.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Introspect ", 0) != 0)
            lines.push_back(line);
    return lines;
}

bool Peer::WaitForRecord(const std::string& line, std::chrono::milliseconds timeout) const
{
    return WaitUntil(
        [&] {
            const std::vector<std::string> lines = Record();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        timeout, std::chrono::milliseconds(10));
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds timeout)
{
    ChildProcess process(argv, env);
    int code = process.WaitExit(timeout);
    // -1 means still running after the time-out. Stop() then ends the program, so code becomes its
    // final status, for instance 143 after SIGTERM.
    if (code == -1)
        code = process.Stop();
    return {code, process.Output()};
}

int GdbusCall(const std::string& dest, const std::string& method, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/gdbus", "call",     "--session",
                                     "--dest",         dest,       "--object-path",
                                     kPeerPath,        "--method", std::string(kPeerInterface) + "." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv).code;
}

}  // namespace testsupport
