// SPDX-License-Identifier: MIT
// The GObject that the example daemon exports, and the server it talks back to.
#ifndef VEXA_DEMO_OBJECT_H
#define VEXA_DEMO_OBJECT_H

#include "vexanetsdk/dbus_server.h"

GType DemoObjectType();
const DBusGObjectInfo* DemoObjectInfo();
// The object's SayHola and Quit handlers act on server.
GObject* NewDemoObject(vexanetsdk::dbus::DBusServer* server);

#endif
