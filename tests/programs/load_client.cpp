// SPDX-License-Identifier: MIT
// One client process of the load test: calls the example daemon's Describe and
// RunHook many times and checks every answer.
//   load_client <id> <calls>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo_names.h"
#include "vexanetsdk/dbus_client.h"

// Makes its calls one after another on a single client, each built, sent and read in one && chain,
// so a failed step skips the rest, leaves that call uncounted and lets the loop go on.
int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string id = argv[1];
    const int calls = std::atoi(argv[2]);
    vexanetsdk::dbus::DBusClient client(kDemoName, kDemoPath, kDemoName, DBUS_BUS_SESSION);
    int correct = 0;
    for (int i = 0; i < calls; ++i) {
        // Unique to each call, and across processes given different ids: id 3 at i = 9 gives
        // "if3-9", so an answer meant for another call fails the comparison.
        const std::string ifname = "if" + id + "-" + std::to_string(i);
        // Calls 9, 19, 29 and so on run the hook: 25 calls make 2 RunHook and 23 Describe.
        if (i % 10 == 9) {
            std::vector<std::string> steps;
            if (client.NewMessage("RunHook") == 0 && client.Append(true) == 0 && client.Append(ifname) == 0 &&
                client.SendMessage(true, 20000) == 0 && client.GetReply(steps) == 0 &&
                steps == std::vector<std::string>{"opened demo plug-in", "mode=" + ifname + " taken"})
                ++correct;
            continue;
        }
        std::string reply;
        if (client.NewMessage("Describe") == 0 && client.Append(false) == 0 && client.Append(ifname) == 0 &&
            client.SendMessage(true, 20000) == 0 && client.GetReply(reply) == 0 && reply == ifname + " 0 0")
            ++correct;
    }
    std::printf("client %s: %d of %d correct\n", id.c_str(), correct, calls);
    return correct == calls ? 0 : 1;
}
