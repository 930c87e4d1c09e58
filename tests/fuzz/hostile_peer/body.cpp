// SPDX-License-Identifier: MIT
#include "body.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "names.h"

namespace hostile {

namespace {

// Containers inside variants stop here, well inside the protocol's depth of 64.
constexpr int kMaxVariantDepth = 12;
// A signature from the input is cut here, so that with a method's own arguments before
// it the message's signature stays within 255: libdbus misbehaves past that.
constexpr size_t kMaxInputSignature = 200;

// Types a variant holds, the last taken from the input.
const char* const kVariantTypes[] = {"s", "i", "b", "v", "as", "a{sv}", "(si)", "ay", "o", "g", "ai", "a(sv)", "x"};
constexpr size_t kVariantTypeCount = sizeof kVariantTypes / sizeof kVariantTypes[0];

// What long strings and byte arrays may still take from one body's allowance. AppendBody makes one
// and every nested value shares it by reference, so nesting cannot multiply the total. Only
// LongLength draws on it.
struct Budget {
    size_t bytes = kBodyBytes;
};

// libdbus aborts on a string that is not UTF-8 or holds a NUL.
std::string Utf8(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    if (!dbus_validate_utf8(text.c_str(), nullptr))
        std::replace_if(
            text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }, '?');
    return text;
}

// A length byte; 255 asks for a long argument, whose length two more bytes give.
size_t LongLength(Bytes& in, Budget& budget)
{
    // The two bytes give 16 (for 0) up to 65536 * 16 = 1048576 bytes, which is exactly
    // kLongArgumentBytes. Once the budget is spent the result is 0, and later long arguments come
    // out empty.
    const size_t length = std::min({(in.U16() + size_t{1}) * 16, kLongArgumentBytes, budget.bytes});
    budget.bytes -= length;
    return length;
}

std::string StringValue(Bytes& in, Budget& budget)
{
    const uint8_t length = in.Byte();
    // Lengths 0 to 254 copy bytes from the input; an exhausted input reads as length 0 and gives
    // an empty string.
    if (length != 0xFF)
        return Utf8(in.Take(length));
    // A long string costs three input bytes in all, since its text is generated. Every 61st byte
    // gets a varying letter (index 0 'a', index 61 'j'), all ASCII, so Utf8 is not needed.
    std::string text(LongLength(in, budget), 'x');
    for (size_t i = 0; i < text.size(); i += 61)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// Finds the type at any nesting level. Such signatures are turned away beforehand because
// AppendValue has no case for a descriptor and would return false, which callers take for a failed
// append.
bool HoldsFd(const char* signature) { return std::strchr(signature, DBUS_TYPE_UNIX_FD) != nullptr; }

// Declared early because arrays, structs and variants call back into it for their contents.
bool AppendValue(DBusMessageIter* out, DBusSignatureIter* type, Bytes& in, Budget& budget, int depth);

bool AppendBasic(DBusMessageIter* out, int code, const void* value)
{
    return dbus_message_iter_append_basic(out, code, value);
}

bool AppendString(DBusMessageIter* out, int code, const std::string& text)
{
    // For string-like types libdbus wants the address of the char pointer, not the characters
    // themselves.
    const char* value = text.c_str();
    return AppendBasic(out, code, &value);
}

bool AppendArray(DBusMessageIter* out, DBusSignatureIter* type, Bytes& in, Budget& budget, int depth)
{
    DBusSignatureIter element;
    dbus_signature_iter_recurse(type, &element);
    // The container needs its element type as text. libdbus allocates that string, so it is
    // released with dbus_free on both outcomes of the open.
    char* signature = dbus_signature_iter_get_signature(&element);
    if (!signature)
        return false;
    DBusMessageIter array;
    bool ok = dbus_message_iter_open_container(out, DBUS_TYPE_ARRAY, signature, &array);
    dbus_free(signature);
    if (!ok)
        return false;
    const uint8_t count = in.Byte();
    // Only byte arrays have the long form, appended as one block. For other element types 255 is
    // an ordinary count, and 255 % 5 gives no elements.
    if (count == 0xFF && dbus_signature_iter_get_current_type(&element) == DBUS_TYPE_BYTE) {
        const std::string bytes(LongLength(in, budget), '\x5a');
        const char* data = bytes.data();
        ok = dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size()));
    } else {
        // At most four elements, so nested arrays stay small: a count byte of 7 gives two. Past
        // the end of the input the count is 0, which also ends the recursion.
        for (int i = 0; ok && i < count % 5; ++i) {
            DBusSignatureIter each = element;
            ok = AppendValue(&array, &each, in, budget, depth + 1);
        }
    }
    // The close stands before && so that it runs even when an element failed; the container must
    // not stay open on the parent iterator.
    return dbus_message_iter_close_container(out, &array) && ok;
}

bool AppendMembers(DBusMessageIter* out, DBusSignatureIter* type, int code, Bytes& in, Budget& budget, int depth)
{
    DBusSignatureIter member;
    dbus_signature_iter_recurse(type, &member);
    DBusMessageIter inner;
    // Structs and dict entries take no contained signature; libdbus derives it from the members
    // appended.
    if (!dbus_message_iter_open_container(out, code, nullptr, &inner))
        return false;
    bool ok = true;
    // A valid struct or dict entry has at least one member, so the first is appended before asking
    // for a next one.
    do
        ok = AppendValue(&inner, &member, in, budget, depth + 1);
    while (ok && dbus_signature_iter_next(&member));
    return dbus_message_iter_close_container(out, &inner) && ok;
}

std::string VariantType(Bytes& in, int depth)
{
    if (depth >= kMaxVariantDepth)
        return "s";
    // One choice more than the table has: with 13 entries, byte 12 picks "x", 13 reads a type from
    // the input, and 14 wraps round to "s".
    const size_t choice = in.Choice(kVariantTypeCount + 1);
    if (choice < kVariantTypeCount)
        return kVariantTypes[choice];
    const std::string type = in.Text();
    // A variant holds exactly one complete type, so "ii" or an empty text falls back to "s".
    return dbus_signature_validate_single(type.c_str(), nullptr) && !HoldsFd(type.c_str()) ? type : "s";
}

bool AppendVariant(DBusMessageIter* out, Bytes& in, Budget& budget, int depth)
{
    const std::string signature = VariantType(in, depth);
    DBusMessageIter inner;
    if (!dbus_message_iter_open_container(out, DBUS_TYPE_VARIANT, signature.c_str(), &inner))
        return false;
    // The iterator points into the signature's characters, so the string must outlive the
    // recursion below.
    DBusSignatureIter type;
    dbus_signature_iter_init(&type, signature.c_str());
    const bool ok = AppendValue(&inner, &type, in, budget, depth + 1);
    return dbus_message_iter_close_container(out, &inner) && ok;
}

// Appends one value of the type under the iterator and leaves moving to the next type to the
// caller. Each local has the exact width libdbus reads through the pointer; signed and unsigned
// types of one width share a case because only the bits matter.
bool AppendValue(DBusMessageIter* out, DBusSignatureIter* type, Bytes& in, Budget& budget, int depth)
{
    const int code = dbus_signature_iter_get_current_type(type);
    switch (code) {
        case DBUS_TYPE_BYTE: {
            const uint8_t value = in.Byte();
            return AppendBasic(out, code, &value);
        }
        case DBUS_TYPE_BOOLEAN: {
            // libdbus accepts only 0 and 1 as a boolean.
            const dbus_bool_t value = in.Byte() & 1;
            return AppendBasic(out, code, &value);
        }
        case DBUS_TYPE_INT16:
        case DBUS_TYPE_UINT16: {
            const uint16_t value = in.U16();
            return AppendBasic(out, code, &value);
        }
        case DBUS_TYPE_INT32:
        case DBUS_TYPE_UINT32: {
            const uint32_t value = in.U32();
            return AppendBasic(out, code, &value);
        }
        case DBUS_TYPE_INT64:
        case DBUS_TYPE_UINT64:
        case DBUS_TYPE_DOUBLE: {
            const uint64_t value = in.U64();  // a double's bits, NaNs among them
            return AppendBasic(out, code, &value);
        }
        case DBUS_TYPE_STRING:
            return AppendString(out, code, StringValue(in, budget));
        case DBUS_TYPE_OBJECT_PATH: {
            const std::string path = in.Text();
            // The fallback must itself be valid: "/" for a path, and below it the empty signature.
            // An exhausted input gives empty text, which is no valid path, so it ends up as "/".
            return AppendString(out, code, dbus_validate_path(path.c_str(), nullptr) ? path.c_str() : "/");
        }
        case DBUS_TYPE_SIGNATURE: {
            const std::string signature = in.Text();
            return AppendString(out, code,
                                dbus_signature_validate(signature.c_str(), nullptr) ? signature.c_str() : "");
        }
        case DBUS_TYPE_ARRAY:
            return AppendArray(out, type, in, budget, depth);
        case DBUS_TYPE_STRUCT:
        case DBUS_TYPE_DICT_ENTRY:
            return AppendMembers(out, type, code, in, budget, depth);
        case DBUS_TYPE_VARIANT:
            return AppendVariant(out, in, budget, depth);
        default:
            return false;
    }
}

bool AppendSignature(DBusMessage* message, const char* signature, Bytes& in, Budget& budget)
{
    // An unusable signature appends nothing and still counts as success; false is kept for a
    // failed append, after which the message must not be sent.
    if (!dbus_signature_validate(signature, nullptr) || HoldsFd(signature))
        return true;
    DBusMessageIter out;
    // Appending starts after any arguments already present, which lets AppendBody call this twice
    // on one message.
    dbus_message_iter_init_append(message, &out);
    DBusSignatureIter type;
    dbus_signature_iter_init(&type, signature);
    // The empty signature is valid but has no first type, and AppendValue would report that as a
    // failure.
    if (dbus_signature_iter_get_current_type(&type) == DBUS_TYPE_INVALID)
        return true;
    bool ok = true;
    do
        ok = AppendValue(&out, &type, in, budget, 0);
    while (ok && dbus_signature_iter_next(&type));
    return ok;
}

// The input arguments of the object's method of that name ("bs" for Echo), else none.
const char* OwnSignature(const char* member) { return member && std::strcmp(member, "Echo") == 0 ? "bs" : ""; }

// The cut can split a type and leave, say, a trailing "a"; AppendSignature then finds the whole
// signature invalid and appends nothing.
std::string InputSignature(Bytes& in) { return in.Text().substr(0, kMaxInputSignature); }

}  // namespace

bool AppendBody(DBusMessage* message, Bytes& in)
{
    Budget budget;
    // An exhausted input picks case 0, a message without arguments. In the last case both parts
    // draw on the same budget, and the second is skipped if the first failed.
    switch (in.Choice(5)) {
        case 0:
            return true;
        case 1:
            return AppendSignature(message, OwnSignature(dbus_message_get_member(message)), in, budget);
        case 2:
            return AppendSignature(message, "s", in, budget);
        case 3:
            return AppendSignature(message, InputSignature(in).c_str(), in, budget);
        default:  // the method's own, then more
            return AppendSignature(message, OwnSignature(dbus_message_get_member(message)), in, budget) &&
                   AppendSignature(message, InputSignature(in).c_str(), in, budget);
    }
}

}  // namespace hostile
