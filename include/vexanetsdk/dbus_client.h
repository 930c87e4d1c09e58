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
#define VEXANETSDK_API __attribute__((visibility("default")))
#endif

namespace vexanetsdk {
namespace dbus {

/**
 * Calls methods of one object (service name, object path, interface) on one bus.
 *
 * One call at a time: NewMessage(), Append() per argument, SendMessage(), and
 * GetReply() when a reply was wanted. Every failure writes one line to syslog at
 * LOG_ERR and returns a negative number; text from the caller or a peer in that
 * line has control characters and bytes that are not UTF-8 escaped (\n, \xNN) and
 * is cut after 1024 bytes. One client is used by one thread at a time; clients on
 * several threads share the process's connection to their bus.
 *
 * The library's uses of dbus-glib's shared machinery take one process-wide lock of
 * the library's (recursive, separate from the SDK mutex): the constructor and the
 * destructor of DBusClient and DBusServer, AddSignalHandler() until its loop runs,
 * DBusServer::Initialize(), and SendMessage() while it dispatches queued messages
 * (below). A daemon must not call these while holding a lock of its own that one of
 * its D-Bus method handlers or signal callbacks takes, since those may then run
 * inside SendMessage() on the calling thread.
 */
class VEXANETSDK_API DBusClient {
public:
    /** Takes the shared connection to the bus; logs "Failed to get bus connection"
     *  when there is none (the client is built all the same). Strings must not be null. */
    DBusClient(const char* name, const char* path, const char* interface, DBusBusType type);
    /** Releases the held call, the held reply and the connection reference. */
    virtual ~DBusClient();

    DBusClient(const DBusClient&) = delete;
    DBusClient& operator=(const DBusClient&) = delete;

    /** Starts a method call, replacing a held one. 0, or -1: null name ("Method name
     *  is null"), no connection (no line), invalid names ("Failed to create message (m)"). */
    int NewMessage(const char* method);
    /** Appends a D-Bus boolean. 0, or -1 ("Message is null", "Failed to append args (boolean:v)"). */
    int Append(bool value);
    /** Appends a D-Bus string. 0, or -1 ("Message is null"; "Failed to append args (string:s)"
     *  for null, non-UTF-8 text, a call already sent, or an argument that would put the call
     *  over the protocol's 128 MiB message limit). The bus daemon's own limit is lower and set
     *  by its configuration (max_message_size, 32 MiB in dbus-daemon's defaults): keeping a call
     *  below it is the caller's part, since a bus daemon disconnects a sender that exceeds it. */
    int Append(const char* value);
    /** As Append(const char*) with the string's characters, up to its first NUL byte. */
    int Append(const std::string& value);
    /** Sends the held call. Without a reply wanted, blocks until it is written out; with one,
     *  blocks until the answer, an error or the time-out (milliseconds, negative for libdbus's
     *  default). 0 on success; -1, or minus the first number in the error's name, on failure
     *  ("Failed to send message: <message> (<result>)"). Each send of the same held call is a
     *  new call on the wire, with a fresh serial and the reply mode asked for.
     *
     *  When no main loop runs GLib's default context (no thread owns it, and the calling
     *  thread is not inside a dispatch), it then dispatches what is queued on the connection:
     *  answers that came after their call's time-out and signals sent to this process, which
     *  would otherwise pile up until libdbus stops reading and every later call times out.
     *  Method calls to the process's exported objects and signal callbacks may therefore run
     *  on the calling thread, inside SendMessage(). Nothing changes while a loop runs. */
    int SendMessage(bool reply, int timeout);
    /** Reads the reply's first argument as a string, then releases the reply. 0, or -1
     *  ("Reply message is null", "Replied value is not a string", "Failed to get reply
     *  value: <message>"); the output changes only on 0. Does not block. */
    int GetReply(std::string& value);
    /** Reads the reply's first argument, an array of strings, into values, then releases
     *  the reply. 0, or -1 ("Reply message is null", "Replied value is not an array ",
     *  "Replied array does not hold strings"); the list changes only on 0. Does not block. */
    int GetReply(std::vector<std::string>& values);

    /** True when the bus daemon lists this client's service name now (an exact match);
     *  false otherwise and on every failure, whose line the temporary client writes. Asks
     *  "ListNames", starts nothing, and blocks up to libdbus's default reply time-out. */
    virtual bool IsServerReady() const;

    /** Subscribes to the "Hola" signal that the owner of the service name emits on the
     *  object path with the interface, logging "Hola!" at LOG_ERR for each arrival, and runs
     *  the default main context on the calling thread: it never returns. Without a bus or
     *  with invalid names it logs "Failed to subscribe to Hola (no bus connection or proxy)"
     *  and blocks all the same. */
    void AddSignalHandler();

protected:
    std::string m_name;
    std::string m_path;
    std::string m_interface;
    DBusBusType m_busType;
    DBusGConnection* m_connection;
    DBusMessage* m_message;
    DBusMessage* m_reply;
};

}  // namespace dbus
}  // namespace vexanetsdk

#endif
