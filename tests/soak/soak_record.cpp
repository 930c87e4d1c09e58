// SPDX-License-Identifier: MIT
#include "soak_record.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <thread>

namespace soak {

namespace {

// Held by Line() for a whole record, so lines from the calling threads and the watchdog never
// interleave. Role::Flush releases its own lock before it calls Line(), so the two locks are never
// nested.
std::mutex g_outLock;

// Latencies use the monotonic clock, which setting the system time does not shift; NowMs()
// supplies the record times instead.
long long NowUs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

}  // namespace

std::string ServerName(const std::string& which) { return "org.example.Soak." + which; }

Client::Client(const std::string& server) : DBusClient(ServerName(server).c_str(), kPath, kInterface, DBUS_BUS_SESSION)
{
}

void Client::Renewed(std::unique_ptr<Client>& client, const std::string& server)
{
    // An empty pointer, as on a thread's first pass, takes the same path as a client without a
    // connection.
    if (!client || !client->m_connection)
        client.reset(new Client(server));
}

long long NowMs()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void Line(const char* format, ...)
{
    std::lock_guard<std::mutex> hold(g_outLock);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    // Every line at once: the library may end the process with _exit(1).
    std::fflush(stdout);
}

std::string RandomText(std::mt19937_64& random, size_t bytes)
{
    // One character of each UTF-8 length besides ASCII: é, €, 😀.
    static const char* const kWide[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) {
        const uint64_t draw = random();
        const size_t width = draw % 8 == 0 ? 2 + (draw >> 8) % 3 : 1;  // one character in eight is wide
        // A wide character that no longer fits gives way to one ASCII byte, which keeps the length
        // exact: with 2 bytes left, a width of 3 adds a single byte from 1 to 127, never NUL.
        if (width == 1 || width > bytes - text.size())
            text.push_back(static_cast<char>(1 + (draw >> 16) % 127));
        else
            text += kWide[width - 2];
    }
    return text;
}

void Role::Ended(long long latencyUs, bool failed, bool wrong)
{
    int bucket = 0;
    // Bucket i counts latencies from 2^i up to, but not including, 2^(i+1) us: 1000 us lands in
    // bucket 9 (512 to 1023). Bucket 0 also takes 0, and the last one, 25, everything from about
    // 33.5 s up.
    while (bucket < kBuckets - 1 && (1LL << (bucket + 1)) <= latencyUs)
        ++bucket;
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_calls;
    m_failed += failed;
    m_wrong += wrong;
    if (latencyUs > m_maxUs)
        m_maxUs = latencyUs;
    ++m_histogram[bucket];
}

void Role::Flush(long long nowMs)
{
    std::string histogram;
    long long calls, failed, wrong, maxUs;
    {
        // Copying and zeroing under one hold puts each ended call in exactly one P line. Printing
        // waits until the lock is free, so Ended() is not held up by output.
        std::lock_guard<std::mutex> hold(m_lock);
        calls = m_calls;
        failed = m_failed;
        wrong = m_wrong;
        maxUs = m_maxUs;
        for (int i = 0; i < kBuckets; ++i) {
            histogram += (i ? "," : "") + std::to_string(m_histogram[i]);
            m_histogram[i] = 0;
        }
        m_calls = m_failed = m_wrong = m_maxUs = 0;
    }
    Line("P %lld %s %lld %lld %lld %lld %s", nowMs, m_name.c_str(), calls, failed, wrong, maxUs, histogram.c_str());
}

void Caller::Begin()
{
    m_hangReported = false;
    m_startUs = NowUs();
    m_startMs = NowMs();
}

long long Caller::End(bool failed, bool wrong, int result)
{
    const long long latencyUs = NowUs() - m_startUs;
    // Zero means no call is running, so the watchdog skips this caller until the next Begin().
    const long long startMs = m_startMs.exchange(0);
    const char* role = m_role.Name().c_str();
    m_role.Ended(latencyUs, failed, wrong);
    if (failed) {
        Line("F %lld %s %lld %lld %d", NowMs(), role, startMs, latencyUs / 1000, result);
        m_servedSinceFailure = false;
        return startMs;
    }
    // A wrong answer neither writes an S line nor sets the flag, so the next right answer still
    // counts as the first success.
    if (!wrong && !m_servedSinceFailure) {
        Line("S %lld %s %lld %lld", NowMs(), role, startMs, latencyUs / 1000);
        m_servedSinceFailure = true;
    }
    if (!wrong && latencyUs > 1000000)
        Line("L %lld %s %lld %lld", NowMs(), role, startMs, latencyUs / 1000);
    return startMs;
}

void Wrong(const Role& role, long long startMs, const std::string& sent, const std::string& answer)
{
    size_t offset = 0;
    // If one text is a prefix of the other, the offset is the shorter length: "abc" against "ab"
    // gives 2.
    while (offset < sent.size() && offset < answer.size() && sent[offset] == answer[offset])
        ++offset;
    Line("W %lld %s %lld %zu %zu", NowMs(), role.Name().c_str(), startMs, sent.size(), offset);
}

void StartWatchdog(std::vector<Role*> roles, std::vector<Caller*> callers)
{
    // The detached thread keeps its own copies of the vectors, but the roles and callers they
    // point to must stay alive.
    std::thread([roles, callers] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long long now = NowMs();
            for (Role* role : roles)
                role->Flush(now);
            for (Caller* caller : callers) {
                const long long started = caller->StartedMs();
                // The exchange comes last, so the flag is set only once the limit has passed, and
                // a hanging call gets one H line rather than one each second. Begin() clears it
                // for the next call.
                if (started != 0 && now - started > 30000 && !caller->m_hangReported.exchange(true))
                    Line("H %lld %s %lld", now, caller->TheRole().Name().c_str(), started);
            }
        }
    }).detach();
}

}  // namespace soak
