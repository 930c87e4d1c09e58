// The message bus daemon's own names.
#ifndef VEXANETSDK_SRC_BUS_DAEMON_H
#define VEXANETSDK_SRC_BUS_DAEMON_H

namespace vexanetsdk {
namespace dbus {
namespace detail {

constexpr char kBusDaemonName[] = "org.freedesktop.DBus";
constexpr char kBusDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kBusDaemonInterface[] = "org.freedesktop.DBus";

}  // namespace detail
}  // namespace dbus
}  // namespace vexanetsdk

#endif
