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
     *  Strings must not be null. */
    DBusServer(const char* name, const char* path, DBusBusType type);
    /** Releases a prepared signal, the proxy and the connection reference; the name and
     *  the exported object stay with the shared connection. */
    virtual ~DBusServer();

    DBusServer(const DBusServer&) = delete;
    DBusServer& operator=(const DBusServer&) = delete;

    /** Installs info for type, asks the bus for the name (flags 0; queued counts as success;
     *  blocks for the bus daemon's answer) and exports object at the path. False, with
     *  "Failed to acquire <name>[: <error>]" or "Invalid object path <path>", on failure, and
     *  with "Failed to export object at <path>: the path is in use", before the name is asked
     *  for, when anything but this object exported by this library is registered at the path
     *  (another object, or a handler of plain libdbus, which is left as it is). */
    bool Initialize(GType type, const DBusGObjectInfo* info, GObject* object);
    /** Runs GLib's default main context on the calling thread until QuitLoop(); method
     *  calls are dispatched here. Returns at once while a loop of this server runs: of
     *  several threads that call it together, one runs the loop. */
    virtual void StartLoop();
    /** Ends the running loop once control is back in it; from a handler or another thread. */
    virtual void QuitLoop();
    /** Prepares signal `name`, replacing a prepared one. 0, or -1 ("Method name is null",
     *  "Failed to create message (name)"). */
    virtual int NewSignal(const char* name);
    /** Sends the prepared signal and blocks until it is written out. 0, or -1 ("Failed to
     *  send signal"; no line without a connection). The signal is released either way. */
    virtual int SendSignal();
    /** Whether Initialize() has succeeded. */
    virtual bool IsInitialized() const;

    /** The unique name of the server's connection; null without one. */
    const char* GetConnectionName() const;
    /** The bus daemon's name, path and interface, from the server's proxy; null without one. */
    const char* GetBusName() const;
    const char* GetPath() const;
    const char* GetInterface() const;

protected:
    GMainLoop* m_loop;
    DBusGProxy* m_busProxy;
    DBusGConnection* m_connection;
    DBusBusType m_busType;
    std::string m_name;
    std::string m_path;
    DBusMessage* m_signal;
    bool m_initialized;
};

}  // namespace dbus
}  // namespace vexanetsdk

#endif
