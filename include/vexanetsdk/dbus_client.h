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
 * LOG_ERR and returns a negative number. One client is used by one thread at a
 * time; clients on several threads share the process's connection to their bus.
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
     *  for null, non-UTF-8 text or a call already sent). */
    int Append(const char* value);
    /** As Append(const char*) with the string's characters, up to its first NUL byte. */
    int Append(const std::string& value);
    /** Sends the held call. Without a reply wanted, blocks until it is written out; with one,
     *  blocks until the answer, an error or the time-out (milliseconds, negative for libdbus's
     *  default). 0 on success; -1, or minus the first number in the error's name, on failure
     *  ("Failed to send message: <message> (<result>)"). */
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
