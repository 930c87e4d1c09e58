// SPDX-License-Identifier: MIT
// What the soak's programs share: the names on the bus, the random texts, and the
// records of their calls, written as lines on stdout for the supervisor (supervise.py):
//   P <now> <role> <calls> <failed> <wrong> <max us> <log2-us histogram, comma-separated>
//       each second, for the calls ended in that second
//   F <now> <role> <start> <ms> <result>    a failed call
//   W <now> <role> <start> <length> <offset> a wrong answer and its first differing byte
//   S <now> <role> <start> <ms>             a thread's first success after a failure or its start
//   L <now> <role> <start> <ms>             a success slower than 1 s
//   H <now> <role> <start>                  a call still running after 30 s
//   I <now> <text>                          anything else worth a line
// Times are milliseconds of the real-time clock, so the supervisor's own compare.
#ifndef VEXA_SOAK_RECORD_H
#define VEXA_SOAK_RECORD_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "vexanetsdk/dbus_client.h"

namespace soak {

constexpr char kInterface[] = "org.example.Soak";
constexpr char kPath[] = "/org/example/Soak";
// The bus name of server "A" or "B"; its signals carry it as their interface.
std::string ServerName(const std::string& which);

// A client of the soak's interface on one server. One built while the bus is down has
// no connection and never gets one (the library renews lost connections only), so
// Renewed() builds it again before a call then.
class Client : public vexanetsdk::dbus::DBusClient {
public:
    explicit Client(const std::string& server);
    static void Renewed(std::unique_ptr<Client>& client, const std::string& server);
};

long long NowMs();
// One record line, written and flushed whole.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// UTF-8 text of exactly `bytes` bytes, without NUL, with characters of 1 to 4 bytes.
std::string RandomText(std::mt19937_64& random, size_t bytes);

// The calls of one role in this process, whose P line the watchdog writes each second.
class Role {
public:
    explicit Role(std::string name) : m_name(std::move(name)) {}
    const std::string& Name() const { return m_name; }
    // One call's end: its latency; failed or wrong, or neither.
    void Ended(long long latencyUs, bool failed, bool wrong);
    void Flush(long long nowMs);

private:
    static constexpr int kBuckets = 26;
    std::string m_name;
    std::mutex m_lock;
    long long m_calls = 0, m_failed = 0, m_wrong = 0, m_maxUs = 0;
    long long m_histogram[kBuckets] = {};
};

// One calling thread: records each call of its role, Begin() to End(), and shows the
// watchdog when the running call began.
class Caller {
public:
    explicit Caller(Role& role) : m_role(role) {}
    void Begin();
    // Records the call begun last, with an F line for a failure (its result); returns
    // when it began.
    long long End(bool failed, bool wrong, int result);
    long long StartedMs() const { return m_startMs.load(); }
    Role& TheRole() { return m_role; }
    // Set by the watchdog once it wrote the running call's H line.
    std::atomic<bool> m_hangReported{false};

private:
    Role& m_role;
    std::atomic<long long> m_startMs{0};
    long long m_startUs = 0;
    bool m_servedSinceFailure = false;
};

// Writes the W line of an answer that is not the text sent.
void Wrong(const Role& role, long long startMs, const std::string& sent, const std::string& answer);

// Writes each role's P line every second and an H line for each call running longer
// than 30 s, on a thread of its own. Callers must outlive the process (they do: the
// soak's programs end only by exit or a signal).
void StartWatchdog(std::vector<Role*> roles, std::vector<Caller*> callers);

}  // namespace soak

#endif
