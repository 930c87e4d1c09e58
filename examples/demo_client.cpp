// SPDX-License-Identifier: MIT
// An example client of the demo daemon.
//
//   vexa_demo_client [--system] talk   wait for the daemon, call its methods, print the replies
//   vexa_demo_client [--system] hola   ask the daemon to emit "Hola"
//   vexa_demo_client [--system] quit   ask the daemon to stop
#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "demo_names.h"
#include "vexanetsdk/dbus_client.h"

using vexanetsdk::dbus::DBusClient;

// IsServerReady asks the bus daemon; it starts nothing, so poll for a while.
static bool WaitForDaemon(const DBusClient& client)
{
    for (int i = 0; i < 200; ++i) {
        if (client.IsServerReady())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

static bool Talk(DBusClient& client)
{
    if (!WaitForDaemon(client)) {
        std::fprintf(stderr, "client: %s is not on the bus\n", kDemoName);
        return false;
    }
    std::printf("client: %s is on the bus\n", kDemoName);

    std::string description;
    if (client.NewMessage("Describe") < 0 || client.Append(true) < 0 || client.Append("eth0") < 0 ||
        client.SendMessage(true, 5000) < 0 || client.GetReply(description) < 0)
        return false;
    std::printf("client: Describe(true, \"eth0\") -> \"%s\"\n", description.c_str());

    std::vector<std::string> steps;
    if (client.NewMessage("RunHook") < 0 || client.Append(false) < 0 || client.Append(std::string("fast")) < 0 ||
        client.SendMessage(true, 5000) < 0 || client.GetReply(steps) < 0)
        return false;
    std::printf("client: RunHook(false, \"fast\") ->");
    for (const std::string& step : steps)
        std::printf(" [%s]", step.c_str());
    std::printf("\n");
    return true;
}

// A call without a reply: SendMessage returns once the call is written out.
static bool Notify(DBusClient& client, const char* method)
{
    if (client.NewMessage(method) < 0 || client.SendMessage(false, -1) < 0)
        return false;
    std::printf("client: sent %s\n", method);
    return true;
}

int main(int argc, char** argv)
{
    int arg = 1;
    DBusBusType bus = DBUS_BUS_SESSION;
    if (arg < argc && std::strcmp(argv[arg], "--system") == 0) {
        bus = DBUS_BUS_SYSTEM;
        ++arg;
    }
    const std::string command = arg < argc ? argv[arg] : "talk";
    openlog("vexa-demo-client", LOG_PID | LOG_PERROR, LOG_USER);

    DBusClient client(kDemoName, kDemoPath, kDemoName, bus);
    bool ok = false;
    if (command == "talk")
        ok = Talk(client);
    else if (command == "hola")
        ok = Notify(client, "SayHola");
    else if (command == "quit")
        ok = Notify(client, "Quit");
    else
        std::fprintf(stderr, "usage: %s [--system] talk|hola|quit\n", argv[0]);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
