// SPDX-License-Identifier: MIT
// Where the example daemon can be found on the bus.
#ifndef VEXA_DEMO_NAMES_H
#define VEXA_DEMO_NAMES_H

constexpr const char kDemoName[] = "org.example.VexaDemo";  // bus name, interface and signal interface
constexpr const char kDemoPath[] = "/org/example/VexaDemo";

#endif
