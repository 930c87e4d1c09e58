#include "message_size.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace vexanetsdk {
namespace detail {

namespace {

// The slot that holds the bytes counted so far (header and arguments) on the message
// itself, as the pointer's value, so there is nothing to free; allocated once, never
// freed. -1 while it cannot be allocated.
dbus_int32_t CountSlot()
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

// The count travels as the data pointer's value, which nobody dereferences.
void* CountAsData(size_t count)
{
    return reinterpret_cast<void*>(count);  // NOLINT(performance-no-int-to-ptr): a number, not an address
}

}  // namespace

bool StartSizeCount(DBusMessage* message, size_t headerBytes)
{
    const dbus_int32_t slot = CountSlot();
    return slot >= 0 && dbus_message_set_data(message, slot, CountAsData(headerBytes), nullptr);
}

bool ReserveBodyBytes(DBusMessage* message, size_t bodyBytes)
{
    const dbus_int32_t slot = CountSlot();
    if (slot < 0)
        return false;
    size_t counted = reinterpret_cast<uintptr_t>(dbus_message_get_data(message, slot));
    if (counted == 0)
        counted = kUncountedHeaderBytes;
    const size_t limit = DBUS_MAXIMUM_MESSAGE_LENGTH;
    if (counted > limit || bodyBytes > limit - counted)
        return false;
    return dbus_message_set_data(message, slot, CountAsData(counted + bodyBytes), nullptr);
}

size_t MethodCallHeaderBytes(const char* destination, const char* path, const char* interface, const char* member)
{
    size_t bytes = 256;
    for (const char* field : {destination, path, interface, member})
        bytes += std::strlen(field) + 16;
    return bytes;
}

}  // namespace detail
}  // namespace vexanetsdk
