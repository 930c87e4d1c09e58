#include "message_size.h"

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <cstring>

namespace vexanetsdk {
namespace detail {

namespace {

// The slot that holds the body bytes appended so far on the message itself (as the
// pointer's value, so there is nothing to free); allocated once, never freed. -1
// while it cannot be allocated.
dbus_int32_t BodyBytesSlot()
{
    static std::atomic<dbus_int32_t> slot{-1};
    dbus_int32_t present = slot.load(std::memory_order_acquire);
    if (present >= 0)
        return present;
    dbus_int32_t fresh = -1;
    if (!dbus_message_allocate_data_slot(&fresh))
        return -1;
    if (!slot.compare_exchange_strong(present, fresh, std::memory_order_acq_rel)) {
        dbus_message_free_data_slot(&fresh);  // another thread's slot won
        return present;
    }
    return fresh;
}

// Fixed header, serial, signature, alignment and the names' fields, generously.
size_t HeaderBytes(DBusMessage* message)
{
    size_t bytes = 256;
    for (const char* field : {dbus_message_get_path(message), dbus_message_get_interface(message),
                              dbus_message_get_member(message), dbus_message_get_destination(message)})
        if (field)
            bytes += std::strlen(field) + 16;
    return bytes;
}

}  // namespace

bool ReserveBodyBytes(DBusMessage* message, size_t bodyBytes)
{
    const dbus_int32_t slot = BodyBytesSlot();
    if (slot < 0)
        return false;
    const size_t appended = reinterpret_cast<uintptr_t>(dbus_message_get_data(message, slot));
    const size_t limit = DBUS_MAXIMUM_MESSAGE_LENGTH;
    const size_t header = HeaderBytes(message);
    if (header > limit || bodyBytes > limit - header || appended > limit - header - bodyBytes)
        return false;
    return dbus_message_set_data(message, slot, reinterpret_cast<void*>(appended + bodyBytes), nullptr);
}

}  // namespace detail
}  // namespace vexanetsdk
