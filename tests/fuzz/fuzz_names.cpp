// SPDX-License-Identifier: MIT
// The server's own checks of a signal's path, interface and member give libdbus's
// answers for any bytes: the first byte chooses which of the three is fuzzed, the
// others stay valid.
#include <dbus/dbus.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "dbus_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* name = text.c_str();
    bool ours = false;
    bool libdbus = false;
    switch (data[0] % 3) {
        case 0:
            ours = vexanetsdk::detail::IsValidPathInterfaceAndMember(name, "org.example.I", "M");
            libdbus = dbus_validate_path(name, nullptr);
            break;
        case 1:
            ours = vexanetsdk::detail::IsValidPathInterfaceAndMember("/a", name, "M");
            libdbus = dbus_validate_interface(name, nullptr);
            break;
        default:
            ours = vexanetsdk::detail::IsValidPathInterfaceAndMember("/a", "org.example.I", name);
            libdbus = dbus_validate_member(name, nullptr);
            break;
    }
    if (ours != libdbus)
        std::abort();
    return 0;
}
