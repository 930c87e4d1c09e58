// SPDX-License-Identifier: MIT
#include "dbus_glib_lock.h"

#include <glib.h>

namespace vexanetsdk {
namespace detail {

namespace {
// A statically allocated GRecMutex needs no initialisation: nothing runs at load time.
GRecMutex g_dbusGlibMutex;
}  // namespace

DBusGlibLock::DBusGlibLock() { g_rec_mutex_lock(&g_dbusGlibMutex); }

DBusGlibLock::~DBusGlibLock() { g_rec_mutex_unlock(&g_dbusGlibMutex); }

}  // namespace detail
}  // namespace vexanetsdk
