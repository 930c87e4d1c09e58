// SPDX-License-Identifier: MIT
// The binary layout that daemons built against the headers rely on: the fields
// of each class in order with their types, the size of each class, and the slot
// of each virtual operation in the vtable (Itanium C++ ABI: slots 0 and 1 hold
// the virtual destructor).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vexanetsdk/base_hook.h"
#include "vexanetsdk/dbus_client.h"
#include "vexanetsdk/dbus_server.h"
#include "vexanetsdk/sdk_s.h"

using vexanetsdk::dbus::DBusClient;
using vexanetsdk::hook::BaseHook;
using Server = vexanetsdk::dbus::DBusServer;

namespace {

struct Field {
    const char* name;
    size_t offset;
    size_t size;
    size_t align;
};

// Offsets as a compiler lays out the fields in declaration order after the vtable pointer.
std::vector<size_t> ExpectedOffsets(const std::vector<Field>& fields)
{
    std::vector<size_t> offsets;
    size_t at = sizeof(void*);
    for (const Field& field : fields) {
        at = (at + field.align - 1) / field.align * field.align;
        offsets.push_back(at);
        at += field.size;
    }
    return offsets;
}

void ExpectLayout(const std::vector<Field>& fields)
{
    const std::vector<size_t> expected = ExpectedOffsets(fields);
    for (size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(fields[i].offset, expected[i]) << fields[i].name;
}

template <typename T>
Field FieldOf(const char* name, const void* object, const T& member)
{
    return {name, static_cast<size_t>(reinterpret_cast<const char*>(&member) - static_cast<const char*>(object)),
            sizeof(T), alignof(T)};
}

// Reads the protected fields of each class.
struct HookFields : BaseHook {
    std::vector<Field> Fields() const
    {
        return {FieldOf("m_handle", this, m_handle), FieldOf("m_module", this, m_module),
                FieldOf("m_path", this, m_path), FieldOf("m_env", this, m_env)};
    }
};
struct ClientFields : DBusClient {
    std::vector<Field> Fields() const
    {
        return {FieldOf("m_name", this, m_name),
                FieldOf("m_path", this, m_path),
                FieldOf("m_interface", this, m_interface),
                FieldOf("m_busType", this, m_busType),
                FieldOf("m_connection", this, m_connection),
                FieldOf("m_message", this, m_message),
                FieldOf("m_reply", this, m_reply)};
    }
};
struct ServerFields : Server {
    std::vector<Field> Fields() const
    {
        return {FieldOf("m_loop", this, m_loop),
                FieldOf("m_busProxy", this, m_busProxy),
                FieldOf("m_connection", this, m_connection),
                FieldOf("m_busType", this, m_busType),
                FieldOf("m_name", this, m_name),
                FieldOf("m_path", this, m_path),
                FieldOf("m_signal", this, m_signal),
                FieldOf("m_initialized", this, m_initialized)};
    }
};

// Only the offsets are read, from memory the size of the class; nothing is constructed.
template <typename Fields>
std::vector<Field> FieldsOf()
{
    alignas(Fields) static unsigned char storage[sizeof(Fields)];
    return reinterpret_cast<const Fields*>(storage)->Fields();
}

TEST(Layout, FieldsInDeclarationOrderWithTheirTypes)
{
    const std::vector<Field> hook = FieldsOf<HookFields>();
    ExpectLayout(hook);
    EXPECT_EQ(hook[0].size, sizeof(void*));
    const std::vector<Field> client = FieldsOf<ClientFields>();
    ExpectLayout(client);
    EXPECT_EQ(client[3].size, 4u) << "DBusBusType is a 32-bit enumeration";
    const std::vector<Field> server = FieldsOf<ServerFields>();
    ExpectLayout(server);
    EXPECT_EQ(server[3].size, 4u);
    EXPECT_EQ(server[7].size, 1u) << "m_initialized is one byte";
}

TEST(Layout, ClassSizes)
{
    const size_t p = sizeof(void*), s = sizeof(std::string), m = sizeof(std::map<std::string, std::string>);
    EXPECT_EQ(sizeof(BaseHook), p + p + s + s + m);
    EXPECT_EQ(sizeof(DBusClient), p + 3 * s + p + 3 * p);  // the enumeration pads to a pointer
    const size_t serverEnd = p + 3 * p + p + 2 * s + p + 1;
    EXPECT_EQ(sizeof(Server), (serverEnd + p - 1) / p * p);
    // The figures for the two targets the device and the tests use.
    if (p == 8) {
        EXPECT_EQ(sizeof(BaseHook), 128u);
        EXPECT_EQ(sizeof(DBusClient), 136u);
        EXPECT_EQ(sizeof(Server), 120u);
    } else {
        EXPECT_EQ(sizeof(BaseHook), 80u);
        EXPECT_EQ(sizeof(DBusClient), 92u);
        EXPECT_EQ(sizeof(Server), 76u);
    }
}

// The vtable slot of a virtual member function, from its pointer-to-member
// representation: (byte offset in the vtable) + 1.
template <typename Method>
long SlotOf(Method method)
{
    struct {
        uintptr_t pointer;
        ptrdiff_t adjust;
    } representation;
    static_assert(sizeof(method) == sizeof(representation), "Itanium pointer to member function");
    std::memcpy(&representation, &method, sizeof representation);
    if ((representation.pointer & 1) == 0)
        return -1;  // not virtual
    return static_cast<long>((representation.pointer - 1) / sizeof(void*));
}

TEST(Layout, VirtualOperationsInSlotOrder)
{
    // Slots 0 and 1: the complete and deleting destructors.
    EXPECT_EQ(SlotOf(&BaseHook::IsValid), 2);
    EXPECT_EQ(SlotOf(&DBusClient::IsServerReady), 2);
    EXPECT_EQ(SlotOf(&Server::StartLoop), 2);
    EXPECT_EQ(SlotOf(&Server::QuitLoop), 3);
    EXPECT_EQ(SlotOf(&Server::NewSignal), 4);
    EXPECT_EQ(SlotOf(&Server::SendSignal), 5);
    EXPECT_EQ(SlotOf(&Server::IsInitialized), 6);
    // And nothing else is virtual.
    EXPECT_EQ(SlotOf(&BaseHook::ExecHook), -1);
    EXPECT_EQ(SlotOf(&DBusClient::SendMessage), -1);
    EXPECT_EQ(SlotOf(&Server::Initialize), -1);
    EXPECT_TRUE(std::has_virtual_destructor<BaseHook>::value);
    EXPECT_TRUE(std::has_virtual_destructor<DBusClient>::value);
    EXPECT_TRUE(std::has_virtual_destructor<Server>::value);
}

TEST(Layout, SdkTypes)
{
    EXPECT_EQ(sizeof(_tag_sdk_plugin_action_), sizeof(int));
    EXPECT_EQ(sizeof(pthread_mutex_t), sizeof(vexanetsdk::sdk_s::m_sdk_s));
    EXPECT_EQ(sizeof(dbus_bool_t), 4u);
}

}  // namespace
