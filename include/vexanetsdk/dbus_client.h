// SPDX-License-Identifier: MIT
/**
 * @file dbus_client.h
 * Method calls to one remote D-Bus object, bus queries and the "Hola" subscription.
 */
#ifndef VEXANETSDK_DBUS_CLIENT_H
#define VEXANETSDK_DBUS_CLIENT_H

#include <string>
#include <vector>

#include <dbus/dbus-glib.h>
#include <dbus/dbus.h>

#ifndef VEXANETSDK_API
/** Exports a public class from the library, which is built with hidden visibility. */
#define VEXANETSDK_API __attribute__((visibility("default")))
#endif

namespace vexanetsdk {
namespace dbus {

/**
 * Calls methods of one object (service name, object path, interface) on one bus.
 *
 * One call at a time: NewMessage(), Append() per argument, SendMessage(), and
 * GetReply() when a reply was wanted. Every failure writes one line to syslog at
 * LOG_ERR and returns a negative number; each line begins with the library's source
 * file and line, and text from the caller or a peer in it has control characters,
 * the line and paragraph separators (U+2028, U+2029), the bidirectional controls
 * (U+202A to U+202E, U+2066 to U+2069) and bytes that are not UTF-8 escaped byte by
 * byte (`\n`, `\xNN`), and is cut after its first 1024 bytes (at most 4,160 bytes
 * once escaped, with `...(cut, <length> bytes)`).
 * One client is used by one thread at a time; clients on several threads share
 * the process's connection to their bus.
 *
 * The library's uses of dbus-glib's shared machinery take one process-wide lock of
 * the library's (recursive, separate from the SDK mutex): the constructor and the
 * destructor of DBusClient and DBusServer, AddSignalHandler() until its loop runs,
 * DBusServer::Initialize(), and SendMessage() and IsServerReady() while they dispatch
 * queued messages (below). A daemon must not call these while holding a lock of its own
 * that one of its D-Bus method handlers or signal callbacks takes, since those may then
 * run inside SendMessage() or IsServerReady() on the calling thread. Handlers and
 * callbacks that run there hold the library's lock: they must not wait for another
 * thread that builds or destroys a DBusClient or DBusServer, or calls Initialize() or
 * AddSignalHandler(), which waits for that lock.
 *
 * differs: see @ref differences "Where this library differs", the rows on DBusClient.
 */
class VEXANETSDK_API DBusClient {
public:
    /** Takes the shared connection to the bus; logs "Failed to get bus connection"
     *  when there is none (the client is built all the same). Strings must not be null.
     *  Blocks while libdbus connects and registers with the bus daemon, the first time
     *  the process asks for that bus.
     *  @param name the service's well-known bus name, such as "org.example.My".
     *  @param path the remote object's path.
     *  @param interface the interface of the methods called.
     *  @param type the bus: DBUS_BUS_SYSTEM or DBUS_BUS_SESSION. */
    DBusClient(const char* name, const char* path, const char* interface, DBusBusType type);
    /** Releases the held call, the held reply and the connection reference; logs nothing. */
    virtual ~DBusClient();

    /** Not copyable: a client owns its held call and reply.
     *  differs: see @ref differences "Where this library differs", the rows on DBusClient. */
    DBusClient(const DBusClient&) = delete;
    /** Not copyable: a client owns its held call and reply. */
    DBusClient& operator=(const DBusClient&) = delete;

    /** Starts a method call, replacing a held one. 0, or -1: null name ("Method name
     *  is null"), no connection (no line), invalid names ("Failed to create message (m)").
     *  When the client's connection was lost and the bus can be reached again, it takes the
     *  bus's live shared connection first (see @ref dying_bus "A dying bus"). Does not block
     *  while the connection is up.
     *  differs: see @ref differences "Where this library differs", the rows on NewMessage.
     *  @param method the method's name.
     *  @return 0, or -1 with the line above. */
    int NewMessage(const char* method);
    /** Appends a D-Bus boolean. 0, or -1 ("Message is null", "Failed to append args (boolean:v)").
     *  Does not block.
     *  @param value the argument.
     *  @return 0, or -1 with the line above (v is 1 or 0). */
    int Append(bool value);
    /** Appends a D-Bus string. 0, or -1 ("Message is null"; "Failed to append args (string:s)"
     *  for null, non-UTF-8 text, a call already sent, or an argument that would put the call
     *  over the protocol's 128 MiB message limit). The bus daemon's own limit is lower and set
     *  by its configuration (max_message_size, 32 MiB in dbus-daemon's defaults): keeping a call
     *  below it is the caller's part, since a bus daemon disconnects a sender that exceeds it.
     *  Does not block.
     *  differs: see @ref differences "Where this library differs", the rows on Append.
     *  @param value the argument, UTF-8 text.
     *  @return 0, or -1 with the line above. */
    int Append(const char* value);
    /** As Append(const char*) with the string's characters, up to its first NUL byte.
     *  @param value the argument, UTF-8 text.
     *  @return 0, or -1 with the lines of Append(const char*). */
    int Append(const std::string& value);
    /** Sends the held call. Without a reply wanted, blocks until it is written out; with one,
     *  blocks until the answer, an error or the time-out (milliseconds, negative for libdbus's
     *  default of 25 s, DBUS_TIMEOUT_INFINITE for none), and returns within the time-out and a
     *  few milliseconds whatever other threads do. 0 on success; -1, or minus the first number
     *  in the error's name, on failure ("Failed to send message: <message> (<result>)"; a call
     *  whose time-out passed gives libdbus's no-reply text; without a reply, "Failed to send
     *  message", also when the connection is closed by the end of the write). Each send of the
     *  same held call is a new call on the wire, with a fresh serial and the reply mode asked
     *  for.
     *
     *  When no main loop runs GLib's default context (no thread owns it, and the calling
     *  thread is not inside its dispatch; a loop on a context of the daemon's own does not
     *  count), it reads and dispatches the connection itself while it waits, one thread at a
     *  time, and then dispatches what is queued: answers to other threads' calls, answers that
     *  came after their call's time-out and signals sent to this process, which would otherwise
     *  pile up until libdbus stops reading and every later call times out. Method calls to the
     *  process's exported objects and signal callbacks may therefore run on the calling thread,
     *  inside SendMessage(). Such a handler may use this client: the answer this call returns is
     *  its own, and one the handler left unread is released. A handler must not destroy a
     *  client whose SendMessage() is on the stack. While a loop runs, the call reads without
     *  dispatching and takes its answer off the queue itself, or the loop completes it; libdbus
     *  lets neither happen while the loop runs a handler, so a call on another thread also
     *  waits for a handler the loop is running: when its answer came meanwhile, it returns it
     *  once the handler ends, even past its time-out (so too behind a message only the loop
     *  may dispatch); without an answer it fails at its time-out. Called from inside the loop's dispatch
     *  (a handler calling out), it reads and writes without waiting and dispatches nothing,
     *  and the loop dispatches nothing meanwhile.
     *  differs: see @ref differences "Where this library differs", the rows on SendMessage.
     *  @param reply whether to wait for the answer and hold it for GetReply().
     *  @param timeout how long to wait for the answer, in milliseconds; negative for
     *  libdbus's default (25 s). Unused without a reply.
     *  @return 0; or -1 with "Failed to send message" (no reply wanted: no held call, no
     *  connection, no memory, or the connection closed); or, with a reply wanted, -1 without a line when there is
     *  no connection, else -1 or minus the number in the error's name with "Failed to send
     *  message: <message> (<result>)". */
    int SendMessage(bool reply, int timeout);
    /** Reads the reply's first argument as a string, then releases the reply. 0, or -1
     *  ("Reply message is null", "Replied value is not a string", "Failed to get reply
     *  value: <message>"); the output changes only on 0. Does not block.
     *  @param value set to the reply's string.
     *  @return 0, or -1 with the line above. */
    int GetReply(std::string& value);
    /** Reads the reply's first argument, an array of strings, into values, then releases
     *  the reply. 0, or -1 ("Reply message is null", "Replied value is not an array ",
     *  "Replied array does not hold strings"); the list changes only on 0. Does not block.
     *  differs: see @ref differences "Where this library differs", the rows on GetReply.
     *  @param values set to the reply's strings, in order.
     *  @return 0, or -1 with the line above. */
    int GetReply(std::vector<std::string>& values);

    /** True when the bus daemon lists this client's service name now (an exact match);
     *  false otherwise and on every failure, whose line the temporary client writes. Asks
     *  "ListNames", starts nothing, and blocks up to libdbus's default reply time-out. It
     *  waits as SendMessage() does, so handlers and signal callbacks may run inside it.
     *  differs: see @ref differences "Where this library differs", the rows on IsServerReady.
     *  @return whether the name is on the bus; false also on failure, with a line such as
     *  "Failed to get bus connection" or "Failed to send message: <message> (<result>)". */
    virtual bool IsServerReady() const;

    /** Subscribes to the "Hola" signal that the owner of the service name emits on the
     *  object path with the interface, logging "Hola!" at LOG_ERR for each arrival, and runs
     *  the default main context on the calling thread: it never returns. Without a bus or
     *  with invalid names it logs "Failed to subscribe to Hola (no bus connection or proxy)"
     *  and blocks all the same; without a bus it tries again every 3 s from its loop and,
     *  once subscribed, logs "Subscribed to Hola once the bus was there".
     *  differs: see @ref differences "Where this library differs", the rows on AddSignalHandler. */
    void AddSignalHandler();

protected:
    /** The service's well-known bus name, as constructed. */
    std::string m_name;
    /** The remote object's path, as constructed. */
    std::string m_path;
    /** The interface of the methods called, as constructed. */
    std::string m_interface;
    /** The bus the client talks on. */
    DBusBusType m_busType;
    /** A reference to the process's shared connection to that bus; null without a bus. */
    DBusGConnection* m_connection;
    /** The call being built or last sent, held until the next NewMessage(); null when none. */
    DBusMessage* m_message;
    /** The answer of the last SendMessage() with a reply, until GetReply() takes it; null when none. */
    DBusMessage* m_reply;
};

}  // namespace dbus
}  // namespace vexanetsdk

#endif
