// SPDX-License-Identifier: MIT
#include "peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "names.h"

namespace hostile {

namespace {

// Drives one private bus connection by hand. ReadUntil pumps the socket and gives each message to
// Take, which records the library's calls, refuses other calls that expect a reply, and notes the
// answer to the pending ping. AwaitCalls and PingServer are ReadUntil with different end
// conditions over what Take records, so calls that come during a ping stay in m_calls for
// TakeCalls. Every outgoing step or answer goes through Send, and what is still queued leaves at
// the next read or the final flush.
[[noreturn]] void Fail(const char* what, const DBusError* error = nullptr)
{
    std::fprintf(stderr, "hostile peer: %s%s%s\n", what, error ? ": " : "", error ? error->message : "");
    std::abort();
}

// A deadline already past gives 0, because libdbus takes a timeout of -1 as waiting without limit.
// Less than a millisecond left also gives 0, and ReadUntil then polls until the deadline.
int MsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

bool FirstString(DBusMessage* message, std::string& text)
{
    DBusMessageIter args;
    if (!dbus_message_iter_init(message, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)
        return false;
    const char* value = nullptr;
    dbus_message_iter_get_basic(&args, &value);
    // The message owns the characters value points to, so they are copied before the caller
    // releases it.
    text = value;
    return true;
}

bool Is(const char* value, const char* expected) { return value && std::strcmp(value, expected) == 0; }

}  // namespace

Peer::Peer(const std::string& server) : m_server(server)
{
    DBusError error;
    dbus_error_init(&error);
    m_connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!m_connection)
        Fail("no connection to the bus", &error);
    // dbus_bus_get_private sets the connection to end the process on a disconnect. With that off,
    // a lost bus shows up in ReadUntil, which aborts with a message.
    dbus_connection_set_exit_on_disconnect(m_connection, FALSE);
    m_unique = dbus_bus_get_unique_name(m_connection);
    if (dbus_bus_request_name(m_connection, kPeerName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        Fail("could not own its name", &error);
}

Peer::~Peer()
{
    // Nothing left queued either way, which the connection would keep past its close.
    dbus_connection_flush(m_connection);
    while (DBusMessage* message = dbus_connection_pop_message(m_connection))
        dbus_message_unref(message);
    // A private connection must be closed by its owner before the last reference goes; unref alone
    // does not do it.
    dbus_connection_close(m_connection);
    dbus_connection_unref(m_connection);
}

// The queue is emptied before done is asked, and done before the clock, so messages already read
// count even with a timeout of 0. Take may therefore record more than done needed.
template <typename Done>
bool Peer::ReadUntil(Done done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (DBusMessage* message = dbus_connection_pop_message(m_connection)) {
            Take(message);
            dbus_message_unref(message);
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (!dbus_connection_read_write(m_connection, MsUntil(deadline)))
            Fail("the bus closed the peer's connection");
    }
}

void Peer::Take(DBusMessage* message)
{
    const int type = dbus_message_get_type(message);
    if (type == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        std::string tag;
        // The bus itself fills in the sender, so comparing it with the server's unique name
        // rejects calls the peer sent to itself, whatever their other headers say.
        if (Is(dbus_message_get_sender(message), m_server.c_str()) &&
            Is(dbus_message_get_member(message), kAnswerMethod) &&
            Is(dbus_message_get_interface(message), kPeerInterface) && FirstString(message, tag)) {
            m_calls.push_back({dbus_message_get_serial(message), tag});
        } else if (!dbus_message_get_no_reply(message)) {
            // The peer's own calls that came back to it, and anybody else's.
            DBusMessage* refusal = dbus_message_new_error(message, "org.example.Hostile.Error.Refused", "no");
            if (refusal) {
                dbus_connection_send(m_connection, refusal, nullptr);
                dbus_message_unref(refusal);
            }
        }
        return;
    }
    // Serial 0 is not valid in D-Bus, so m_pingSerial uses it for "no ping pending", and a late
    // answer is then ignored. The sender is compared too, since a return forged by the peer could
    // carry the same reply serial.
    if ((type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) && m_pingSerial != 0 &&
        dbus_message_get_reply_serial(message) == m_pingSerial &&
        Is(dbus_message_get_sender(message), m_server.c_str())) {
        std::string answer;
        const bool text = FirstString(message, answer);
        m_pingAnswer = type == DBUS_MESSAGE_TYPE_METHOD_RETURN && text && answer == "pong" ? 1 : -1;
        const char* error = dbus_message_get_error_name(message);
        m_pingWhy = std::string(error ? error : "a return") + " \"" + answer.substr(0, 200) + "\"";
    }
}

bool Peer::AwaitCalls(size_t count, std::chrono::milliseconds timeout)
{
    return ReadUntil([&] { return m_calls.size() >= count; }, timeout);
}

std::vector<Peer::Call> Peer::TakeCalls()
{
    std::vector<Call> calls;
    calls.swap(m_calls);
    // Sorted by tag so that the result does not hang on the order in which the calls arrived.
    std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.tag < b.tag; });
    return calls;
}

// A message whose serial is 0 gets the connection's next one here. The caller keeps its own
// reference and must release it.
dbus_uint32_t Peer::Send(DBusMessage* message)
{
    dbus_uint32_t serial = 0;
    if (!dbus_connection_send(m_connection, message, &serial))
        Fail("no memory to send");
    return serial;
}

void Peer::Answer(const Call& call, const std::string& text)
{
    // Only the call's serial is kept, not its message, so the return is put together by hand from
    // the destination and the reply serial.
    DBusMessage* answer = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
    const char* value = text.c_str();
    if (!answer || !dbus_message_set_destination(answer, m_server.c_str()) ||
        !dbus_message_set_reply_serial(answer, call.serial) ||
        !dbus_message_append_args(answer, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID))
        Fail("no memory for an answer");
    Send(answer);
    dbus_message_unref(answer);
}

void Peer::SendHola()
{
    DBusMessage* hola = dbus_message_new_signal(kPath, kServerName, kHola);
    if (!hola)
        Fail("no memory for a signal");
    Send(hola);
    dbus_message_unref(hola);
}

void Peer::SendSync(const std::string& subscriber, uint64_t magic, uint32_t count)
{
    DBusMessage* sync = dbus_message_new_signal(kPeerPath, kPeerInterface, kSync);
    const dbus_uint64_t key = magic;
    if (!sync || !dbus_message_set_destination(sync, subscriber.c_str()) ||
        !dbus_message_append_args(sync, DBUS_TYPE_UINT64, &key, DBUS_TYPE_UINT32, &count, DBUS_TYPE_INVALID))
        Fail("no memory for a signal");
    Send(sync);
    dbus_message_unref(sync);
}

bool Peer::PingServer(std::chrono::milliseconds timeout, dbus_uint32_t& serial)
{
    DBusMessage* ping = dbus_message_new_method_call(kServerName, kPath, kObjectInterface, "Ping");
    if (!ping)
        Fail("no memory for a call");
    // The old result is cleared before the call goes out. Take runs only inside ReadUntil, so no
    // answer can be handled before m_pingSerial is set.
    m_pingAnswer = 0;
    m_pingWhy = "no answer";
    m_pingSerial = serial = Send(ping);
    dbus_message_unref(ping);
    const bool answered = ReadUntil([&] { return m_pingAnswer != 0; }, timeout);
    m_pingSerial = 0;
    return answered && m_pingAnswer == 1;
}

}  // namespace hostile
