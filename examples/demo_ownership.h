// SPDX-License-Identifier: MIT
// Whether the example daemon really owns its well-known name.
#ifndef VEXA_DEMO_OWNERSHIP_H
#define VEXA_DEMO_OWNERSHIP_H

#include <string>

#include "vexanetsdk/dbus_server.h"

// The unique name of the name's primary owner, from the bus's GetNameOwner; empty
// when the bus gives none. DBusServer::Initialize also succeeds when the request
// was only queued behind another owner, so a daemon compares this with its own
// connection's name before it serves.
std::string PrimaryOwner(const char* name, DBusBusType bus);

#endif
