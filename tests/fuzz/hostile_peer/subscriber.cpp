// SPDX-License-Identifier: MIT
#include "subscriber.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "log_sink.h"
#include "names.h"
#include "process.h"
#include "vexanetsdk/dbus_client.h"

namespace hostile {

namespace {

// Holds both ends of the subscriber process. In the fuzzer, Subscriber makes a pipe, forks and
// starts the program again with the pipe's descriptor and the magic in the environment; there
// RunSubscriber sends its name, log lines and Sync reports back as text. ReadLine cuts that stream
// into lines for the constructor, which waits for the name, and for AwaitSyncs. The bus keeps the
// order of one sender's messages, so a reported Sync shows how far the subscriber has read that
// sender.
uint64_t g_magic = 0;

// Reports every Sync signal: "sync <sender> <count>", the count -1 unless it carries the magic.
DBusHandlerResult ReportSync(DBusConnection*, DBusMessage* message, void*)
{
    // libdbus ends the process once this is dispatched: the fuzzer is told why.
    if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected"))
        WriteToSink("the bus disconnected the subscriber");
    // Matched by member alone, so Syncs from the server and forged ones are reported too;
    // AwaitSyncs tells them apart by sender and count.
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL || !dbus_message_get_member(message) ||
        std::strcmp(dbus_message_get_member(message), kSync) != 0)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    dbus_uint64_t magic = 0;
    dbus_uint32_t count = 0;
    // Wider than the 32-bit count, so that -1 cannot be mistaken for one.
    long long reported = -1;
    // dbus_message_get_args accepts extra arguments after those asked for, so the whole signature
    // is compared first: a body of "tus" is reported as -1.
    if (dbus_message_has_signature(message, "tu") &&
        dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT64, &magic, DBUS_TYPE_UINT32, &count,
                              DBUS_TYPE_INVALID) &&
        magic == g_magic)
        reported = count;
    char line[300];
    const char* sender = dbus_message_get_sender(message);
    std::snprintf(line, sizeof line, "sync %s %lld", sender ? sender : "-", reported);
    WriteToSink(line);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace

void RunSubscriber(const char* role)
{
    int sink = -1;
    // Both numbers must parse: "5 42" gives descriptor 5 and magic 42.
    if (std::sscanf(role, "%d %" SCNu64, &sink, &g_magic) != 2)
        _exit(2);
    SetLogSink(sink);
    DBusError error;
    dbus_error_init(&error);
    // The shared connection, which the client takes too. The filter comes before
    // dbus-glib's, and the match brings every broadcast signal, forged Holas among them.
    DBusConnection* connection = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (!connection || !dbus_connection_add_filter(connection, ReportSync, nullptr, nullptr))
        _exit(2);
    // Given an error to fill, this call waits for the bus's reply, so the match is in force before
    // the name is written and the fuzzer can start sending.
    dbus_bus_add_match(connection, "type='signal'", &error);
    if (dbus_error_is_set(&error))
        _exit(2);
    const std::string name = std::string("name ") + dbus_bus_get_unique_name(connection);
    WriteToSink(name.c_str());
    vexanetsdk::dbus::DBusClient client(kPeerName, kPath, kServerName, DBUS_BUS_SESSION);
    client.AddSignalHandler();
    // Reached only if AddSignalHandler returns, which ends the process with a code that WhyNot can
    // report.
    _exit(2);
}

Subscriber::Subscriber(uint64_t magic)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const std::string self = testsupport::SelfPath();
    const std::string role = std::to_string(fds[1]) + " " + std::to_string(magic);
    m_pid = testsupport::ForkTiedToParent();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        close(fds[0]);
        // The write end stays open across the exec, and the role passes on its number.
        setenv(kSubscriberRole, role.c_str(), 1);
        execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this copy left open, the read end would never see the end of the stream when the child
    // dies.
    close(fds[1]);
    m_lines = fds[0];
    fcntl(m_lines, F_SETFD, FD_CLOEXEC);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadLine(line, deadline))
        if (line.rfind("name ", 0) == 0) {
            m_unique = line.substr(5);
            return;
        }
    throw std::runtime_error("the subscriber did not say its name");
}

Subscriber::~Subscriber()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        // Reaps the child, which would otherwise stay a zombie for the rest of the fuzzer's run.
        waitpid(m_pid, nullptr, 0);
    }
    if (m_lines >= 0)
        close(m_lines);
}

// Lines already buffered are returned even after the deadline, and a partial line stays in
// m_buffer for the next call. The time left is worked out anew on each turn, so interruptions do
// not lengthen the wait.
bool Subscriber::ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready = {m_lines, POLLIN, 0};
        const int polled = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
        // libFuzzer's timer signal interrupts the poll or the read now and then.
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char bytes[4096];
        const ssize_t got = read(m_lines, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file or a read error: WhyNot uses the flag to tell a dead subscriber from a slow
        // one.
        if (got <= 0) {
            m_gone = true;
            return false;
        }
        m_buffer.append(bytes, static_cast<size_t>(got));
    }
}

std::string Subscriber::WhyNot()
{
    if (!m_gone)
        return "the subscriber, still running, did not report its Sync in time";
    int status = 0;
    // The pipe can close a moment before the process can be reaped, so this tries for about a
    // second, 100 times 10 ms.
    for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
        usleep(10000);
    if (WIFEXITED(status))
        return "the subscriber has gone, exit code " + std::to_string(WEXITSTATUS(status));
    return WIFSIGNALED(status) ? "the subscriber has gone, signal " + std::to_string(WTERMSIG(status))
                               : "the subscriber has gone";
}

bool Subscriber::AwaitSyncs(const std::string& peer, uint32_t peerSync, const std::string& server, size_t serverSyncs,
                            size_t& holas, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string fromPeer = "sync " + peer + " " + std::to_string(peerSync);
    // The trailing space keeps ":1.1" from matching a line from ":1.12".
    const std::string fromServer = "sync " + server + " ";
    bool peerSeen = false;
    std::string line;
    // m_serverSyncs runs on across calls, so serverSyncs is a total since the start: with 3
    // already seen, asking for 5 waits for two more. The peer's Sync must be seen anew in each
    // call, and holas is added to, not reset.
    while (!peerSeen || m_serverSyncs < serverSyncs) {
        if (!ReadLine(line, deadline))
            return false;
        const size_t hola = line.rfind(" Hola!");
        // The text must end the line, 6 being its length: in "a Hola!" it is found at 1, and 1 + 6
        // is the size, 7.
        if (hola != std::string::npos && hola + 6 == line.size())
            ++holas;
        else if (line == fromPeer)
            peerSeen = true;
        else if (line.rfind(fromServer, 0) == 0)
            ++m_serverSyncs;
        else if (line.rfind("sync ", 0) != 0)
            std::fprintf(stderr, "subscriber: %s\n", line.c_str());
    }
    return true;
}

}  // namespace hostile
