// SPDX-License-Identifier: MIT
// libvexacore.so.6: DHCP query and command execution, plus the stand-in's state.
#include "stub_state.h"

extern "C" {

int BlVEXALnxIsDHCP(const char* ifname)
{
    StubCall call(VEXASTUB_BlVEXALnxIsDHCP, "BlVEXALnxIsDHCP(" + StubArgText(ifname) + ")");
    return call.Result();
}

int QLIBCExec(const char* command, const char* arg1, const char* arg2, const char* arg3, const char* arg4)
{
    StubCall call(VEXASTUB_QLIBCExec, "QLIBCExec(" + StubArgText(command) + ", " + StubArgText(arg1) + ", " +
                                          StubArgText(arg2) + ", " + StubArgText(arg3) + ", " + StubArgText(arg4) +
                                          ")");
    return call.Result();
}

}  // extern "C"
