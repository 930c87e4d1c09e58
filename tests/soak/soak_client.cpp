// SPDX-License-Identifier: MIT
// A soak client without a main loop: 8 threads call Echo on one server with texts of
// 0 to 64 KiB and compare every answer with the text, byte for byte. It lives through
// the bus's restarts: the library serves its calls again once the bus is back.
//   soak_client A|B
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "soak_record.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCallTimeoutMs = 10000;
constexpr size_t kMaxText = 64 * 1024;

void CallEcho(soak::Caller& caller, const std::string& server, unsigned seed)
{
    std::unique_ptr<soak::Client> client;
    std::mt19937_64 random(seed);
    for (;;) {
        soak::Client::Renewed(client, server);
        const std::string text = soak::RandomText(random, random() % (kMaxText + 1));
        std::string answer;
        caller.Begin();
        int result = client->NewMessage("Echo");
        if (result == 0)
            result = client->Append(text);
        if (result == 0)
            result = client->SendMessage(true, kCallTimeoutMs);
        if (result == 0)
            result = client->GetReply(answer);
        const bool wrong = result == 0 && answer != text;
        const long long started = caller.End(result != 0, wrong, result);
        if (wrong)
            soak::Wrong(caller.TheRole(), started, text, answer);
        if (result != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "A") != 0 && std::strcmp(argv[1], "B") != 0))
        return 2;
    openlog("soak-client", LOG_PID | LOG_PERROR, LOG_USER);
    static soak::Role calls("client");
    std::vector<soak::Caller*> callers;
    for (int i = 0; i < kThreads; ++i)
        callers.push_back(new soak::Caller(calls));  // never freed: the watchdog reads them to the end
    soak::StartWatchdog({&calls}, callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(CallEcho, std::ref(*callers[i]), std::string(argv[1]),
                             static_cast<unsigned>(getpid() * kThreads + i));
    for (std::thread& thread : threads)
        thread.join();
    return 0;
}
