// SPDX-License-Identifier: MIT
#include "dbus_names.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexanetsdk {
namespace detail {

namespace {

// libdbus's own checks (dbus_validate_path and the like) cost about 900 instructions
// for a message's three names, 8 % of a whole signal; these apply the same rules
// through a table of the characters, in under 400. The fuzz target "names" holds
// them to libdbus's answers.
constexpr std::ptrdiff_t kMaxNameLength = 255;  // DBUS_MAXIMUM_NAME_LENGTH
constexpr unsigned char kStartsName = 1;        // A-Z, a-z, _
constexpr unsigned char kInName = 2;            // those and 0-9

struct CharacterTable {
    unsigned char bits[256];
    constexpr CharacterTable() : bits()
    {
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            const bool digit = c >= '0' && c <= '9';
            bits[c] = (letter ? kStartsName : 0) | (letter || digit ? kInName : 0);
        }
    }
};
constexpr CharacterTable kCharacters;

unsigned char Bits(char c) { return kCharacters.bits[static_cast<unsigned char>(c)]; }

// "/", or elements of name characters, each after a "/", none empty.
bool IsValidPathFast(const char* path)
{
    if (path[0] != '/')
        return false;
    if (path[1] == '\0')
        return true;
    for (const char* s = path + 1;; ++s) {
        const char* element = s;
        while (Bits(*s) & kInName)
            ++s;
        if (s == element)
            return false;
        if (*s == '\0')
            return true;
        if (*s != '/')
            return false;
    }
}

// Two or more elements of name characters separated by ".", none empty or
// starting with a digit; at most 255 bytes.
bool IsValidInterfaceFast(const char* name)
{
    int elements = 0;
    for (const char* s = name;; ++s) {
        if (!(Bits(*s) & kStartsName))
            return false;
        ++s;
        while (Bits(*s) & kInName)
            ++s;
        ++elements;
        if (*s == '\0')
            return elements >= 2 && s - name <= kMaxNameLength;
        if (*s != '.')
            return false;
    }
}

// Name characters, not starting with a digit; 1 to 255 bytes.
bool IsValidMemberFast(const char* name)
{
    if (!(Bits(name[0]) & kStartsName))
        return false;
    const char* s = name + 1;
    while (Bits(*s) & kInName)
        ++s;
    return *s == '\0' && s - name <= kMaxNameLength;
}

}  // namespace

bool IsValidPathInterfaceAndMember(const char* path, const char* interface, const char* member)
{
    return IsValidPathFast(path) && IsValidInterfaceFast(interface) && IsValidMemberFast(member);
}

namespace {

// A path and an interface that passed the check, when both fit.
struct CheckedPair {
    static constexpr size_t kCapacity = 256;
    size_t pathLength = 0;
    size_t interfaceLength = 0;
    char path[kCapacity];
    char interface[kCapacity];
    bool Holds(const std::string& p, const std::string& i) const
    {
        return pathLength != 0 && p.size() == pathLength && i.size() == interfaceLength &&
               std::memcmp(p.data(), path, pathLength) == 0 && std::memcmp(i.data(), interface, interfaceLength) == 0;
    }
    void Remember(const std::string& p, const std::string& i)
    {
        if (p.size() >= kCapacity || i.size() >= kCapacity)
            return;
        std::memcpy(path, p.data(), p.size());
        std::memcpy(interface, i.data(), i.size());
        pathLength = p.size();
        interfaceLength = i.size();
    }
};

thread_local CheckedPair t_lastSignalNames;

}  // namespace

bool IsValidSignal(const std::string& path, const std::string& interface, const char* member)
{
    if (!IsValidMemberFast(member))
        return false;
    CheckedPair& last = t_lastSignalNames;
    if (last.Holds(path, interface))
        return true;
    // libdbus reads the names up to their first zero byte, as the check does; equal
    // strings, zero bytes and all, give equal answers.
    if (!IsValidPathFast(path.c_str()) || !IsValidInterfaceFast(interface.c_str()))
        return false;
    last.Remember(path, interface);
    return true;
}

}  // namespace detail
}  // namespace vexanetsdk
