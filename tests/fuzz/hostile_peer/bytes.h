// SPDX-License-Identifier: MIT
// The fuzzer's input read front to back; past its end every read gives zeros.
#ifndef VEXA_FUZZ_HOSTILE_BYTES_H
#define VEXA_FUZZ_HOSTILE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostile {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}

    bool Empty() const { return m_left == 0; }
    uint8_t Byte()
    {
        if (m_left == 0)
            return 0;
        --m_left;
        return *m_data++;
    }
    // One of count choices.
    size_t Choice(size_t count) { return Byte() % count; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
    uint64_t U64() { return U32() | static_cast<uint64_t>(U32()) << 32; }
    // A length byte, then that many bytes (fewer at the end of the input).
    std::string Text() { return Take(Byte()); }
    std::string Take(size_t length)
    {
        if (length > m_left)
            length = m_left;
        std::string text(reinterpret_cast<const char*>(m_data), length);
        m_data += length;
        m_left -= length;
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

}  // namespace hostile

#endif
