// SPDX-License-Identifier: MIT
/**
 * @file dbus_server.h
 * A well-known bus name, one exported GObject, its main loop and argument-less signals.
 */
#ifndef VEXANETSDK_DBUS_SERVER_H
#define VEXANETSDK_DBUS_SERVER_H

#include <string>

#include <dbus/dbus-glib.h>
#include <dbus/dbus.h>
#include <glib.h>

#ifndef VEXANETSDK_API
/** Exports a public class from the library, which is built with hidden visibility. */
#define VEXANETSDK_API __attribute__((visibility("default")))
#endif

namespace vexanetsdk {
namespace dbus {

/**
 * Serves one GObject at an object path under a well-known bus name.
 *
 * Construct, Initialize() once, StartLoop() until QuitLoop(), destroy. Signals
 * carry the server's path, its bus name as interface, and no arguments.
 * Failures write one line to syslog at LOG_ERR, with caller and peer text escaped.
 *
 * The constructor, the destructor and Initialize() take the library's process-wide
 * dbus-glib lock (see DBusClient): not while holding a lock of the daemon's own that
 * its D-Bus handlers take.
 */
class VEXANETSDK_API DBusServer {
public:
    /** Takes the shared connection to the bus and a proxy for the bus daemon; logs nothing.
     *  Strings must not be null. Blocks while libdbus connects and registers with the bus
     *  daemon, the first time the process asks for that bus.
     *  @param name the well-known bus name to own, such as "org.example.My"; signals carry
     *  it as their interface.
     *  @param path the object path to export the object at.
     *  @param type the bus: DBUS_BUS_SYSTEM or DBUS_BUS_SESSION. */
    DBusServer(const char* name, const char* path, DBusBusType type);
    /** Releases a prepared signal, the proxy and the connection reference; the name and
     *  the exported object stay with the shared connection. Logs nothing. */
    virtual ~DBusServer();

    /** Not copyable: a server owns its proxy, loop and prepared signal.
     *  differs: see @ref differences "Where this library differs", the rows on DBusServer. */
    DBusServer(const DBusServer&) = delete;
    /** Not copyable: a server owns its proxy, loop and prepared signal. */
    DBusServer& operator=(const DBusServer&) = delete;

    /** Installs info for type, asks the bus for the name (flags 0; queued counts as success;
     *  blocks for the bus daemon's answer) and exports object at the path. False, with
     *  "Failed to acquire <name>[: <error>]" or "Invalid object path <path>", on failure, and
     *  with "Failed to export object at <path>: the path is in use", before the name is asked
     *  for, when anything but this object exported by this library is registered at the path
     *  (another object, or a handler of plain libdbus, which is left as it is). When the
     *  server's connection was lost (a connection libdbus still takes for open is read once,
     *  without waiting, to see the end of the stream) and the bus can be reached again, it
     *  first takes the live connection and a new bus proxy on it, where it asks for the name
     *  and exports anew: the first Initialize after the bus is back succeeds.
     *
     *  From that look until the export the path stays taken: a handler of plain libdbus
     *  that another thread registers there while the bus answers fails on that thread's
     *  side. The instant between the library letting the path go and dbus-glib's own
     *  registration is not covered (dbus-glib ends the process when it finds the path
     *  taken): a daemon must not register the path with plain libdbus on another thread
     *  while Initialize runs.
     *
     *  Only method calls reach the object's methods. dbus-glib would run a method for any
     *  message at the path that names its interface, member and input signature; a signal
     *  (unicast or broadcast) so named runs nothing here and gets no reply, and a method
     *  return or error at the path without a member (dbus-glib would take it for a call
     *  and crash) is dropped. The library
     *  holds such messages back with a filter on the connection, added by the first
     *  Initialize on it, for as long as the object stays exported (the server's
     *  destruction does not end it). Filters added to the connection before that one,
     *  and dbus-glib's proxies, still get those messages; a filter of plain libdbus that
     *  the daemon adds after Initialize does not. Every other message reaches every
     *  filter and proxy as before.
     *
     *  differs: see @ref differences "Where this library differs", the rows on Initialize.
     *
     *  @param type the object's GObject type, which gets the method table.
     *  @param info the method table that dbus-binding-tool --mode=glib-server generated.
     *  @param object the object to export; the caller keeps it alive while it is served.
     *  @return true when the name is owned (or queued for) and the object exported; false
     *  with one of the lines above, or "Failed to export object at <path>: <error>". */
    bool Initialize(GType type, const DBusGObjectInfo* info, GObject* object);
    /** Runs GLib's default main context on the calling thread until QuitLoop(); method
     *  calls are dispatched here. Returns at once while a loop of this server runs: of
     *  several threads that call it together, one runs the loop. Blocks until QuitLoop();
     *  logs nothing. A dispatched disconnection from the bus ends the process (libdbus, exit
     *  code 1), and so does a loop that begins on a connection already lost.
     *  differs: see @ref differences "Where this library differs", the rows on StartLoop. */
    virtual void StartLoop();
    /** Ends the running loop once control is back in it; from a handler or another thread.
     *  Does nothing when no loop of this server runs; logs nothing and does not block. */
    virtual void QuitLoop();
    /** Prepares signal `name`, replacing a prepared one. 0, or -1 ("Method name is null",
     *  "Failed to create message (name)"). Does not block.
     *  differs: see @ref differences "Where this library differs", the rows on NewSignal.
     *  @param name the signal's member name, such as "Hola".
     *  @return 0, or -1 with the line above. */
    virtual int NewSignal(const char* name);
    /** Sends the prepared signal and blocks until it is written out. 0, or -1 ("Failed to
     *  send signal", also when the connection is closed by the end of the write; no line
     *  without a connection). The signal is released either way. A signal that finds the
     *  connection lost goes out once more on the live connection when the bus can be reached
     *  again, as in Initialize(): the first signal after the bus is back goes out.
     *  differs: see @ref differences "Where this library differs", the rows on SendSignal.
     *  @return 0 when sent; -1 with the line above when nothing was prepared, libdbus
     *  refused it or the connection is closed, -1 without a line when there is no connection. */
    virtual int SendSignal();
    /** Whether Initialize() has succeeded. Logs nothing and does not block.
     *  @return true after a successful Initialize(). */
    virtual bool IsInitialized() const;

    /** The unique name of the server's connection; null without one. Does not block.
     *  @return a name such as ":1.42", owned by the connection, or null. */
    const char* GetConnectionName() const;
    /** The bus daemon's name, from the server's proxy; null without one. Does not block.
     *  @return "org.freedesktop.DBus", owned by the proxy, or null. */
    const char* GetBusName() const;
    /** The bus daemon's object path, from the server's proxy; null without one. Does not block.
     *  @return "/org/freedesktop/DBus", owned by the proxy, or null. */
    const char* GetPath() const;
    /** The bus daemon's interface, from the server's proxy; null without one. Does not block.
     *  @return "org.freedesktop.DBus", owned by the proxy, or null. */
    const char* GetInterface() const;

protected:
    /** The loop StartLoop() runs, while it runs; null otherwise. */
    GMainLoop* m_loop;
    /** A proxy for the bus daemon; null without a bus. */
    DBusGProxy* m_busProxy;
    /** A reference to the process's shared connection to the bus; null without a bus. */
    DBusGConnection* m_connection;
    /** The bus the server is on. */
    DBusBusType m_busType;
    /** The well-known bus name to own, as constructed. */
    std::string m_name;
    /** The object path to export at, as constructed. */
    std::string m_path;
    /** The signal NewSignal() prepared, until SendSignal(); null when none. */
    DBusMessage* m_signal;
    /** Whether Initialize() has succeeded. */
    bool m_initialized;
};

}  // namespace dbus
}  // namespace vexanetsdk

#endif
