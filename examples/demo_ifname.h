// SPDX-License-Identifier: MIT
// What the example daemon accepts as a network interface's name from a caller.
#ifndef VEXA_DEMO_IFNAME_H
#define VEXA_DEMO_IFNAME_H

// As the kernel's interface names: 1 to 15 bytes, not "." or "..", none of them
// '/', ':', whitespace or a control character. Anything else never reaches the
// SDK or a reply.
bool IsInterfaceName(const char* name);

#endif
