// SPDX-License-Identifier: MIT
#include "message_size.h"

#include <atomic>
#include <cstdint>
#include <cstring>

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

// A header field: its code, the value's signature, the length, the text, its NUL, and
// up to 7 bytes of padding to the next field's 8-byte boundary.
constexpr size_t kFieldBytes = 16;
constexpr size_t kSignatureFieldBytes = DBUS_MAXIMUM_SIGNATURE_LENGTH + kFieldBytes;
constexpr size_t kSenderFieldBytes = DBUS_MAXIMUM_NAME_LENGTH + kFieldBytes;

// The count travels as the data pointer's value, which nobody dereferences.
void* CountAsData(size_t count)
{
    return reinterpret_cast<void*>(count);  // NOLINT(performance-no-int-to-ptr): a number, not an address
}

// The bytes counted on message so far.
size_t CountedBytes(DBusMessage* message, dbus_int32_t slot)
{
    const size_t counted = reinterpret_cast<uintptr_t>(dbus_message_get_data(message, slot));
    return counted == 0 ? kUncountedHeaderBytes : counted;
}

bool FitsAfter(size_t counted, size_t bodyBytes)
{
    const size_t limit = DBUS_MAXIMUM_MESSAGE_LENGTH;
    return counted <= limit && bodyBytes <= limit - counted;
}

}  // namespace

bool StartSizeCount(DBusMessage* message, size_t headerBytes)
{
    const dbus_int32_t slot = CountSlot();
    return slot >= 0 && dbus_message_set_data(message, slot, CountAsData(headerBytes), nullptr);
}

bool CopySizeCount(DBusMessage* message, DBusMessage* copy)
{
    const dbus_int32_t slot = CountSlot();
    return slot >= 0 && dbus_message_set_data(copy, slot, CountAsData(CountedBytes(message, slot)), nullptr);
}

bool BodyBytesFit(DBusMessage* message, size_t bodyBytes)
{
    const dbus_int32_t slot = CountSlot();
    return slot >= 0 && FitsAfter(CountedBytes(message, slot), bodyBytes);
}

bool ReserveBodyBytes(DBusMessage* message, size_t bodyBytes)
{
    const dbus_int32_t slot = CountSlot();
    if (slot < 0)
        return false;
    const size_t counted = CountedBytes(message, slot);
    return FitsAfter(counted, bodyBytes) &&
           dbus_message_set_data(message, slot, CountAsData(counted + bodyBytes), nullptr);
}

size_t HeaderFieldsBytes(std::initializer_list<size_t> lengths)
{
    size_t bytes = kSignatureFieldBytes + kSenderFieldBytes;
    for (size_t length : lengths)
        bytes += length + kFieldBytes;
    return bytes;
}

size_t HeaderFieldsBytes(std::initializer_list<const char*> names)
{
    size_t bytes = kSignatureFieldBytes + kSenderFieldBytes;
    for (const char* name : names)
        bytes += std::strlen(name) + kFieldBytes;
    return bytes;
}

bool TakesAnotherArgument(DBusMessage* message)
{
    return std::strlen(dbus_message_get_signature(message)) < DBUS_MAXIMUM_SIGNATURE_LENGTH;
}

}  // namespace detail
}  // namespace vexanetsdk
