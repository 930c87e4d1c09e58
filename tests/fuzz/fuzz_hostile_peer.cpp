// SPDX-License-Identifier: MIT
// A hostile peer on a real bus against the library's server, clients and Hola
// subscriber (see hostile_peer/). Each input is a round: the library's clients call the
// peer; the peer sends the input's messages and answers the calls; then the round is
// checked, and any breach aborts:
// - no method of the exported object ran but for a method call to it (by the server's
//   name, at its path, with its interface or none), and each such call ran its method once;
// - the server still answers the peer's Ping within 1 s;
// - each waiting call returned the first answer the peer gave it, an error for an error,
//   or (a short time-out) its time-out;
// - the subscriber heard each proper Hola of the peer's and nothing else;
// - memory and descriptors, sampled every 1,000 inputs, of both processes do not grow.
// Input: a byte for the calls (their number, bits 0-1; short time-outs, bits 2-4), then steps
// (steps.h).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hostile_peer/bytes.h"
#include "hostile_peer/expect.h"
#include "hostile_peer/library_side.h"
#include "hostile_peer/names.h"
#include "hostile_peer/peer.h"
#include "hostile_peer/resources.h"
#include "hostile_peer/steps.h"
#include "hostile_peer/subscriber.h"
#include "hostile_peer/target_object.h"
#include "private_bus.h"

using namespace hostile;

namespace {

constexpr size_t kMaxSteps = 16;
constexpr int kLongTimeoutMs = 5000;
constexpr int kShortTimeoutMs = 10;
constexpr auto kPingBound = std::chrono::seconds(1);
constexpr auto kBound = std::chrono::seconds(10);  // anything else that must come
constexpr size_t kEndedKept = 8;
constexpr unsigned long kSampleEvery = 1000;
constexpr long kRssSlackKiB = 96 * 1024;
constexpr long kFdSlack = 4;

struct World {
    testsupport::PrivateBus* bus = nullptr;
    Subscriber* subscriber = nullptr;
    LibrarySide* library = nullptr;
    Peer* peer = nullptr;
    uint64_t magic = 0;
    Round round;
    uint32_t peerSyncs = 0;
    size_t serverSyncs = 0;
    long expectedRuns[kMethods] = {};
    unsigned long inputs = 0;
    const uint8_t* data = nullptr;  // the input of the round, for the breach record
    size_t size = 0;
    Growth fuzzer{"fuzzer"};
    Growth subscriberGrowth{"subscriber"};
};
World* g_world = nullptr;

// libFuzzer's -fork mode keeps no log of a job that crashed: with kBreachRecord set, each
// breach is also appended to that file, with the input in hexadecimal.
constexpr char kBreachRecord[] = "VEXA_HOSTILE_BREACHES";
// With kSampleRecord set, each sample of memory and descriptors is also appended to that
// file, as "<pid> <inputs> fuzzer <KiB> <descriptors> subscriber <KiB> <descriptors>".
constexpr char kSampleRecord[] = "VEXA_HOSTILE_SAMPLES";
// With kTrace set, each round's calls, messages and results are written to stderr.
constexpr char kTrace[] = "VEXA_HOSTILE_TRACE";
const bool g_trace = std::getenv(kTrace) != nullptr;

const char* Field(const char* value) { return value ? value : "-"; }

void Trace(DBusMessage* message, dbus_uint32_t serial)
{
    std::fprintf(stderr, "hostile peer: sent %u: %s reply-to %u to %s at %s %s.%s error %s (%s)%s\n", serial,
                 dbus_message_type_to_string(dbus_message_get_type(message)), dbus_message_get_reply_serial(message),
                 Field(dbus_message_get_destination(message)), Field(dbus_message_get_path(message)),
                 Field(dbus_message_get_interface(message)), Field(dbus_message_get_member(message)),
                 Field(dbus_message_get_error_name(message)), Field(dbus_message_get_signature(message)),
                 dbus_message_get_no_reply(message) ? " no-reply" : "");
}

[[noreturn]] void Breach(const std::string& what)
{
    std::fprintf(stderr, "hostile peer: BREACH after %lu inputs: %s\n", g_world->inputs, what.c_str());
    if (const char* path = std::getenv(kBreachRecord)) {
        if (FILE* record = std::fopen(path, "a")) {
            std::fprintf(record, "BREACH after %lu inputs: %s; input ", g_world->inputs, what.c_str());
            for (size_t i = 0; i < g_world->size; ++i)
                std::fprintf(record, "%02x", g_world->data[i]);
            std::fprintf(record, "\n");
            std::fclose(record);
        }
    }
    std::abort();
}

void Stop()
{
    delete g_world->peer;
    delete g_world->library;
    delete g_world->subscriber;
    delete g_world->bus;
}

// Until the subscriber's proxy knows the peer as its name's owner, a Hola is not heard.
void AwaitSubscription(World& world)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        world.peer->SendHola();
        world.peer->SendSync(world.round.subscriberUnique, world.magic, ++world.peerSyncs);
        size_t holas = 0;
        if (!world.subscriber->AwaitSyncs(world.round.peerUnique, world.peerSyncs, world.round.serverUnique, 0, holas,
                                          kBound))
            Breach(world.subscriber->WhyNot());
        if (holas > 0)
            return;
        usleep(50000);
    }
    Breach("the subscriber never heard the peer's Hola");
}

void CheckRuns(const World& world)
{
    const Runs& runs = TheRuns();
    if (runs.improper || runs.unnoted)
        Breach("a method ran for a message that is not a method call to the object (" + std::to_string(runs.improper) +
               " times, " + std::to_string(runs.unnoted) + " unnoted)");
    for (int method = 0; method < kMethods; ++method) {
        for (int type = 0; type < DBUS_NUM_MESSAGE_TYPES; ++type)
            if (type != DBUS_MESSAGE_TYPE_METHOD_CALL && runs.byType[method][type])
                Breach(std::string(kMethodNames[method]) + " ran for a message of type " +
                       dbus_message_type_to_string(type));
        const long ran = runs.byType[method][DBUS_MESSAGE_TYPE_METHOD_CALL];
        if (ran != world.expectedRuns[method])
            Breach(std::string(kMethodNames[method]) + " ran " + std::to_string(ran) + " times for " +
                   std::to_string(world.expectedRuns[method]) + " calls");
    }
}

std::string GrowthOf(const Growth& growth, const Usage& now)
{
    return std::to_string(growth.Base().rssKiB) + " KiB to " + std::to_string(now.rssKiB) + " KiB resident, " +
           std::to_string(growth.Base().fds) + " descriptors to " + std::to_string(now.fds);
}

void Sample(World& world)
{
    if (++world.inputs % kSampleEvery != 0 || world.inputs < 2 * kSampleEvery)
        return;
    const Usage fuzzer = UsageOf(getpid());
    const Usage subscriber = UsageOf(world.subscriber->Pid());
    if (const char* path = std::getenv(kSampleRecord)) {
        if (FILE* record = std::fopen(path, "a")) {
            std::fprintf(record, "%d %lu fuzzer %ld %ld subscriber %ld %ld\n", static_cast<int>(getpid()), world.inputs,
                         fuzzer.rssKiB, fuzzer.fds, subscriber.rssKiB, subscriber.fds);
            std::fclose(record);
        }
    }
    if (!world.fuzzer.Within(fuzzer, kRssSlackKiB, kFdSlack))
        Breach("the fuzzer's memory or descriptors grew: " + GrowthOf(world.fuzzer, fuzzer));
    if (!world.subscriberGrowth.Within(subscriber, kRssSlackKiB, kFdSlack))
        Breach("the subscriber's memory or descriptors grew: " + GrowthOf(world.subscriberGrowth, subscriber));
}

}  // namespace

// Freed memory is held back a little only, so that resident memory tells of leaks.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* role = std::getenv(kSubscriberRole))
        RunSubscriber(role);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", testsupport::kUnreachableBusAddress, 1);
    g_world = new World;
    World& world = *g_world;
    world.bus = new testsupport::PrivateBus("permissive.conf");
    setenv("DBUS_SESSION_BUS_ADDRESS", world.bus->Address().c_str(), 1);
    world.magic = std::random_device()() | static_cast<uint64_t>(std::random_device()()) << 32;
    world.subscriber = new Subscriber(world.magic);
    world.library = new LibrarySide;
    world.peer = new Peer(world.library->Unique());
    world.round.serverUnique = world.library->Unique();
    world.round.peerUnique = world.peer->Unique();
    world.round.subscriberUnique = world.subscriber->Unique();
    AwaitSubscription(world);
    std::atexit(Stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& world = *g_world;
    Round& round = world.round;
    world.data = data;
    world.size = size;
    Bytes in(data, size);
    const uint8_t header = in.Byte();
    const size_t calls = header % 4;
    const auto isShort = [&](size_t call) { return (header >> (2 + call) & 1) != 0; };
    const std::string roundTag = ":" + std::to_string(world.inputs);
    for (size_t call = 0; call < calls; ++call)
        world.library->StartCall(call, isShort(call) ? kShortTimeoutMs : kLongTimeoutMs,
                                 std::to_string(call) + roundTag);
    if (!world.peer->AwaitCalls(calls, kBound))
        Breach("the library's calls did not reach the peer");
    const std::vector<Peer::Call> waiting = world.peer->TakeCalls();
    round.waiting.clear();
    for (const Peer::Call& call : waiting) {
        round.waiting.push_back(call.serial);
        if (g_trace)
            std::fprintf(stderr, "hostile peer: call %s waits as %u\n", call.tag.c_str(), call.serial);
    }

    std::vector<std::vector<Answer>> answers(calls);
    size_t holas = 0;
    bool serverSignalled = false;
    Step step;
    for (size_t steps = 0; steps < kMaxSteps && NextStep(in, round, step); ++steps) {
        if (step.serverSignal) {
            if (g_trace)
                std::fprintf(stderr, "hostile peer: the server sends the signal %s\n", step.serverSignal);
            world.library->SendSignal(step.serverSignal);
            serverSignalled = true;
        }
        if (!step.message) {
            if (g_trace && !step.serverSignal)
                std::fprintf(stderr, "hostile peer: a step that sends nothing\n");
            continue;
        }
        const int method = MethodItRuns(step.message.get(), round);
        if (method >= 0)
            ++world.expectedRuns[method];
        holas += IsProperHola(step.message.get(), round);
        NoteAnswers(step.message.get(), round, answers);
        const dbus_uint32_t serial = world.peer->Send(step.message.get());
        if (g_trace)
            Trace(step.message.get(), serial);
    }
    for (size_t call = 0; call < calls; ++call) {
        const std::string text = "answer " + waiting[call].tag;
        world.peer->Answer(waiting[call], text);
        Answer last;
        last.hasString = true;
        last.text = text;
        answers[call].push_back(last);
    }
    world.peer->SendSync(round.subscriberUnique, world.magic, ++world.peerSyncs);
    if (serverSignalled) {
        world.library->SendSignal(kSync);
        ++world.serverSyncs;
    }

    if (!world.peer->PingServer(kPingBound, round.lastPing))
        Breach("the server did not answer Ping with pong within 1 s: " + world.peer->PingAnswer());
    ++world.expectedRuns[kPing];
    if (!world.library->AwaitCalls(std::chrono::milliseconds(kLongTimeoutMs) + kBound))
        Breach("a call to the peer did not return");
    for (size_t call = 0; call < calls; ++call) {
        std::string why;
        if (g_trace) {
            const CallResult result = world.library->ResultOf(call);
            std::fprintf(stderr, "hostile peer: call %s gave %d, %d, \"%s\"\n", waiting[call].tag.c_str(), result.sent,
                         result.read, result.value.substr(0, 60).c_str());
        }
        if (!EndedAsAnswered(answers[call], isShort(call), world.library->ResultOf(call), why))
            Breach("call " + waiting[call].tag + ": " + why);
    }
    CheckRuns(world);
    size_t heard = 0;
    if (!world.subscriber->AwaitSyncs(round.peerUnique, world.peerSyncs, round.serverUnique, world.serverSyncs, heard,
                                      kBound))
        Breach(world.subscriber->WhyNot());
    if (heard != holas)
        Breach("the subscriber heard " + std::to_string(heard) + " Holas of " + std::to_string(holas));

    round.ended.insert(round.ended.end(), round.waiting.begin(), round.waiting.end());
    if (round.ended.size() > kEndedKept)
        round.ended.erase(round.ended.begin(), round.ended.end() - kEndedKept);
    Sample(world);
    return 0;
}
