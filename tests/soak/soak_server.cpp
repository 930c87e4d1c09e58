// SPDX-License-Identifier: MIT
// A soak server: serves Echo and Slow under its name from StartLoop on the main thread,
// sends Tick every 100 ms and Hola every second from that loop, and calls the other
// server from 4 worker threads: 3 Echo calls with texts of up to 4 KiB, and Slow
// (150 ms) with a 100 ms time-out, whose right outcome is the time-out.
//   soak_server A|B
// The bus's end ends the process with exit code 1 (libdbus, from the loop); the
// supervisor starts it again.
#include <dbus/dbus-glib.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "soak_record.h"
#include "vexanetsdk/dbus_server.h"

namespace {

struct SoakObject {
    GObject parent;
};
struct SoakObjectClass {
    GObjectClass parent_class;
};

G_DEFINE_TYPE(SoakObject, soak_object, G_TYPE_OBJECT)

void soak_object_init(SoakObject*) {}
void soak_object_class_init(SoakObjectClass*) {}

gboolean soak_object_echo(SoakObject*, const char* text, char** answer, GError**)
{
    *answer = g_strdup(text);
    return TRUE;
}

gboolean AnswerSlow(gpointer context)
{
    dbus_g_method_return(static_cast<DBusGMethodInvocation*>(context), "slow");
    return G_SOURCE_REMOVE;
}

gboolean soak_object_slow(SoakObject*, DBusGMethodInvocation* context)
{
    g_timeout_add(150, AnswerSlow, context);
    return TRUE;
}

}  // namespace

#include "soak_object_glue.h"

namespace {

using Server = vexanetsdk::dbus::DBusServer;

constexpr int kCallTimeoutMs = 10000;
constexpr int kSlowTimeoutMs = 100;
// A time-out that comes later than this is counted as a failure.
constexpr long long kLateTimeOutMs = 300;

void CallEcho(soak::Caller& caller, const std::string& other, unsigned seed)
{
    std::unique_ptr<soak::Client> client;
    std::mt19937_64 random(seed);
    for (;;) {
        soak::Client::Renewed(client, other);
        const std::string text = soak::RandomText(random, random() % 4097);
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

void CallSlow(soak::Caller& caller, const std::string& other)
{
    std::unique_ptr<soak::Client> client;
    for (;;) {
        soak::Client::Renewed(client, other);
        const auto start = std::chrono::steady_clock::now();
        caller.Begin();
        int result = client->NewMessage("Slow");
        if (result == 0)
            result = client->SendMessage(true, kSlowTimeoutMs);
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // An answer within 100 ms is wrong: the method takes 150 ms. A quick failure is
        // no time-out (the bus or the other server is not there), nor is a late one.
        const bool timedOut = result != 0 && ms >= kSlowTimeoutMs - 1 && ms <= kLateTimeOutMs;
        const long long started = caller.End(result != 0 && !timedOut, result == 0, result);
        if (result == 0)
            soak::Wrong(caller.TheRole(), started, "(no answer in time)", "(an answer)");
        if (!timedOut)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct Ticks {
    Server* server;
    soak::Caller* caller;
    int count;
};

gboolean SendTick(gpointer data)
{
    Ticks* ticks = static_cast<Ticks*>(data);
    const char* name = ++ticks->count % 10 == 0 ? "Hola" : "Tick";
    ticks->caller->Begin();
    int result = ticks->server->NewSignal(name);
    if (result == 0)
        result = ticks->server->SendSignal();
    ticks->caller->End(result != 0, false, result);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "A") != 0 && std::strcmp(argv[1], "B") != 0))
        return 2;
    const std::string self = argv[1];
    const std::string other = self == "A" ? "B" : "A";
    const std::string ident = "soak-server-" + self;
    openlog(ident.c_str(), LOG_PID | LOG_PERROR, LOG_USER);

    GObject* object = G_OBJECT(g_object_new(soak_object_get_type(), nullptr));
    // Started while the bus is still down, it waits for it, at most 20 s (the
    // supervisor takes 30 s without progress for a hang). A server built without a bus
    // never gets one, so each try builds a new one.
    const long long deadline = soak::NowMs() + 20000;
    std::unique_ptr<Server> built;
    for (;;) {
        built.reset(new Server(soak::ServerName(self).c_str(), soak::kPath, DBUS_BUS_SESSION));
        if (built->Initialize(soak_object_get_type(), &dbus_glib_soak_object_object_info, object))
            break;
        if (soak::NowMs() > deadline)
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Server& server = *built;
    soak::Line("I %lld serving %s as %s", soak::NowMs(), soak::ServerName(self).c_str(), server.GetConnectionName());

    static soak::Role calls("server"), timeouts("timeout"), signals("signal");
    static soak::Caller echoCallers[3] = {soak::Caller(calls), soak::Caller(calls), soak::Caller(calls)};
    static soak::Caller slowCaller(timeouts), signalCaller(signals);
    for (int i = 0; i < 3; ++i)
        std::thread(CallEcho, std::ref(echoCallers[i]), other, static_cast<unsigned>(getpid() * 8 + i)).detach();
    std::thread(CallSlow, std::ref(slowCaller), other).detach();
    soak::StartWatchdog({&calls, &timeouts, &signals},
                        {&echoCallers[0], &echoCallers[1], &echoCallers[2], &slowCaller, &signalCaller});

    static Ticks ticks = {&server, &signalCaller, 0};
    g_timeout_add(100, SendTick, &ticks);
    server.StartLoop();
    return 0;
}
