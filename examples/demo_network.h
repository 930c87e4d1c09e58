// SPDX-License-Identifier: MIT
// The example daemon's network set-up through the SDK: exec, route and DNS calls,
// which a real SDK runs with the daemon's rights.
#ifndef VEXA_DEMO_NETWORK_H
#define VEXA_DEMO_NETWORK_H

// Runs the set-up the first time it is called and does nothing after that. The
// daemon calls it from RunHook, which the bus policy lets only permitted callers
// reach, so a call that merely starts the daemon (activation) runs none of it.
void PrepareNetworkOnce();

#endif
