// SPDX-License-Identifier: MIT
#include "steps.h"

#include <cstdlib>
#include <cstring>

#include "body.h"
#include "names.h"

namespace hostile {

namespace {

// Turns fuzz input into steps for the peer or the server. NextStep reads one byte whose low three
// bits choose the kind; Built then reads header fields, reply serial and body in that order from
// the same input, while FromBytes lets libdbus parse raw bytes. A message is handed out only after
// ReadsBack and AsksTheBusDaemonToChange have passed it, which keeps the peer connected and its
// bus state unchanged. The tables are indexed by the input, so reordering or resizing one changes
// what saved inputs mean.
constexpr char kBusDaemon[] = "org.freedesktop.DBus";
constexpr char kInput[] = "";  // the choice that reads the name from the input

// The choices for each header field, indexed by a byte of the input; null leaves the
// field out. Unique names stand as "<server>", "<peer>" and "<subscriber>".
const char* const kDestinations[] = {kServerName, "<server>",           nullptr,   "<subscriber>", "<peer>",
                                     kBusDaemon,  "org.example.Nobody", kPeerName, kInput};
const char* const kPaths[] = {kPath, kParentPath, kChildPath, "/", "/org/freedesktop/DBus", kPeerPath, nullptr, kInput};
const char* const kInterfaces[] = {kObjectInterface,
                                   nullptr,
                                   kServerName,
                                   kBusDaemon,
                                   "org.freedesktop.DBus.Properties",
                                   "org.freedesktop.DBus.Introspectable",
                                   "org.freedesktop.DBus.Peer",
                                   kPeerInterface,
                                   kInput};
const char* const kMembers[] = {"Ping", "Echo",     "Quit",       kHola,    "ping",  "Pin",
                                "Eco",  "QuitLoop", "Introspect", "GetAll", nullptr, kInput};
// No entry is null, unlike in the tables above: SetHeader validates the error name without a null
// test.
const char* const kErrorNames[] = {"org.freedesktop.DBus.Error.Failed",
                                   "org.freedesktop.DBus.Error.NoReply",
                                   "org.freedesktop.DBus.Error.UnknownMethod",
                                   "org.example.Error.E12",
                                   "org.example.Error.E2147483648",
                                   kInput};
const char* const kServerSignals[] = {kHola, "Ping", "Echo", "Quit"};

// What the bus daemon may be asked for: questions only. Anything else (RequestName,
// ReleaseName, BecomeMonitor, AddMatch...) would change the peer itself.
const char* const kBusQuestions[] = {"Hello",
                                     "GetId",
                                     "ListNames",
                                     "ListActivatableNames",
                                     "NameHasOwner",
                                     "GetNameOwner",
                                     "ListQueuedOwners",
                                     "GetConnectionUnixUser",
                                     "GetConnectionUnixProcessID",
                                     "GetConnectionCredentials",
                                     "Introspect",
                                     "Ping",
                                     "GetMachineId",
                                     "Get",
                                     "GetAll"};

// The result may point into storage, so storage must outlive its use and must not be shared
// between two fields whose values are needed together.
template <size_t N>
const char* Pick(Bytes& in, const char* const (&choices)[N], std::string& storage)
{
    const char* choice = choices[in.Choice(N)];
    // Compared by address, not by contents: only the kInput entry itself means that the name is
    // read from the input.
    if (choice != kInput)
        return choice;
    storage = in.Text();
    return storage.c_str();
}

// Replaces the placeholders, which are not valid bus names and would otherwise be left out by
// SetHeader. The result points into round or is name itself, so it lives only as long as they do.
const char* Unique(const char* name, const Round& round)
{
    if (!name)
        return nullptr;
    if (std::strcmp(name, "<server>") == 0)
        return round.serverUnique.c_str();
    if (std::strcmp(name, "<peer>") == 0)
        return round.peerUnique.c_str();
    if (std::strcmp(name, "<subscriber>") == 0)
        return round.subscriberUnique.c_str();
    return name;
}

// Choices 0 and 1 take a waiting call, 2 an ended one, 3 the last ping, and 4 and 5 any number
// from the input. With waiting holding 7 and 9, a choice of 0 followed by 1 gives 9.
dbus_uint32_t ReplySerial(Bytes& in, const Round& round)
{
    const size_t choice = in.Choice(6);
    const auto from = [&](const std::vector<dbus_uint32_t>& serials) -> dbus_uint32_t {
        return serials.empty() ? 0 : serials[in.Choice(serials.size())];
    };
    dbus_uint32_t serial = 0;
    if (choice <= 1)
        serial = from(round.waiting);
    else if (choice == 2)
        serial = from(round.ended);
    else if (choice == 3)
        serial = round.lastPing;
    else
        serial = in.U32();
    // D-Bus forbids a reply serial of 0, which comes from an empty list, a missing ping or the
    // input itself, so 1 stands in for it.
    return serial ? serial : 1;
}

// Each field is set only when valid: libdbus aborts on an invalid one.
bool SetHeader(DBusMessage* message, Bytes& in, const Round& round)
{
    std::string destination, path, interface, member, error;
    const char* value = Unique(Pick(in, kDestinations, destination), round);
    // ok turns false only when a libdbus setter fails for want of memory. An invalid or null value
    // just leaves its field out, and the later fields are still read.
    bool ok = true;
    if (value && dbus_validate_bus_name(value, nullptr))
        ok = dbus_message_set_destination(message, value);
    value = Pick(in, kPaths, path);
    if (ok && value && dbus_validate_path(value, nullptr))
        ok = dbus_message_set_path(message, value);
    value = Pick(in, kInterfaces, interface);
    if (ok && value && dbus_validate_interface(value, nullptr))
        ok = dbus_message_set_interface(message, value);
    value = Pick(in, kMembers, member);
    if (ok && value && dbus_validate_member(value, nullptr))
        ok = dbus_message_set_member(message, value);
    // The error name is read from the input for errors only. If it is invalid the message stays
    // without one, and ReadsBack then refuses it.
    if (ok && dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR) {
        value = Pick(in, kErrorNames, error);
        if (dbus_validate_error_name(value, nullptr))
            ok = dbus_message_set_error_name(message, value);
    }
    return ok;
}

// Whether libdbus reads the message back from its bytes, as the bus does: a message
// it would not (a required field missing, the local path or interface, a body too
// deep) makes the bus disconnect its sender.
bool ReadsBack(DBusMessage* message)
{
    DBusMessage* copy = dbus_message_copy(message);
    if (!copy)
        return false;
    // The parser rejects serial 0, so the copy gets a placeholder. The original keeps 0 and
    // receives its real serial when it is sent.
    dbus_message_set_serial(copy, 1);
    char* bytes = nullptr;
    int length = 0;
    bool ok = dbus_message_marshal(copy, &bytes, &length);
    dbus_message_unref(copy);
    if (ok) {
        DBusMessage* back = dbus_message_demarshal(bytes, length, nullptr);
        ok = back != nullptr;
        if (back)
            dbus_message_unref(back);
        dbus_free(bytes);
    }
    return ok;
}

// A call without a destination is treated as one to the bus daemon. Only the member decides after
// that: RequestName gives true and the message is dropped, ListNames gives false, and a call with
// no member gives true.
bool AsksTheBusDaemonToChange(DBusMessage* message)
{
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return false;
    const char* destination = dbus_message_get_destination(message);
    if (destination && std::strcmp(destination, kBusDaemon) != 0)
        return false;
    const char* member = dbus_message_get_member(message);
    for (const char* question : kBusQuestions)
        if (member && std::strcmp(member, question) == 0)
            return false;
    return true;
}

Message Built(Bytes& in, const Round& round, int type, uint8_t op)
{
    Message message(dbus_message_new(type));
    if (!message || !SetHeader(message.get(), in, round))
        return nullptr;
    const bool replyLike = type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR;
    // Returns and errors must carry a reply serial to be valid. Calls and signals get one only
    // with bit 0x40: an op of 0x48 is a method call (low bits 0) that wants no reply (0x08) and
    // yet carries a reply serial.
    if ((replyLike || (op & 0x40)) && !dbus_message_set_reply_serial(message.get(), ReplySerial(in, round)))
        return nullptr;
    dbus_message_set_no_reply(message.get(), (op & 0x08) != 0);
    // This bit works the other way round from its neighbours: set, it turns auto-start off.
    dbus_message_set_auto_start(message.get(), (op & 0x10) == 0);
    dbus_message_set_allow_interactive_authorization(message.get(), (op & 0x20) != 0);
    if (!AppendBody(message.get(), in))
        return nullptr;
    return message;
}

// A message as libdbus reads it from the input's bytes, with a serial of the peer's.
Message FromBytes(Bytes& in)
{
    // The length is at most 4095; larger numbers wrap round.
    const std::string bytes = in.Take(in.U16() % 4096);
    // Zero means too few bytes for a header and a negative result an invalid one. A positive
    // result can still exceed the bytes there are, in which case the demarshalling below returns
    // null.
    if (dbus_message_demarshal_bytes_needed(bytes.data(), static_cast<int>(bytes.size())) <= 0)
        return nullptr;
    Message read(dbus_message_demarshal(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!read)
        return nullptr;
    Message copy(dbus_message_copy(read.get()));
    // The serial in the bytes is the input's and might repeat one already used, so it is cleared
    // for dbus_connection_send to assign a new one.
    if (copy)
        dbus_message_set_serial(copy.get(), 0);
    return copy;
}

}  // namespace

bool NextStep(Bytes& in, const Round& round, Step& step)
{
    // Starting afresh releases the message of the previous step if the caller has left it there.
    step = Step();
    if (in.Empty())
        return false;
    const uint8_t op = in.Byte();
    Message message;
    switch (op & 7) {
        case 0:
        case 6:
            message = Built(in, round, DBUS_MESSAGE_TYPE_METHOD_CALL, op);
            break;
        case 1:
            message = Built(in, round, DBUS_MESSAGE_TYPE_METHOD_RETURN, op);
            break;
        case 2:
            message = Built(in, round, DBUS_MESSAGE_TYPE_ERROR, op);
            break;
        case 3:
        case 7:
            message = Built(in, round, DBUS_MESSAGE_TYPE_SIGNAL, op);
            break;
        case 4:
            // The member points at a string constant, so the step owns nothing and the caller
            // frees nothing.
            step.serverSignal = kServerSignals[in.Choice(sizeof kServerSignals / sizeof kServerSignals[0])];
            return true;
        // Only the value 5 comes here, as the other seven have cases of their own.
        default:
            message = FromBytes(in);
            break;
    }
    // A message that is null or refused leaves the step empty, yet the result is still true: the
    // caller goes on with the rest of the input, and false is kept for its end.
    if (message && ReadsBack(message.get()) && !AsksTheBusDaemonToChange(message.get()))
        step.message = std::move(message);
    return true;
}

}  // namespace hostile
