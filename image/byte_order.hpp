// Big- and little-endian reads of unsigned integers from byte buffers, and big-endian writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorlin {

// Each read takes a pointer to as many readable bytes as the number is wide; the caller has checked
// the bounds.

// The big-endian number in the `count` bytes at `p` (0 to 8).
constexpr std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | p[i];
    return value;
}

// The big-endian 16-bit number at `p`.
constexpr std::uint16_t readBigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(unsigned{p[0]} << 8 | unsigned{p[1]});
}

// The big-endian 32-bit number at `p`.
constexpr std::uint32_t readBigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The little-endian 16-bit number at `p`.
constexpr std::uint16_t readLittleEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(unsigned{p[0]} | unsigned{p[1]} << 8);
}

// The little-endian 32-bit number at `p`.
constexpr std::uint32_t readLittleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// `value` as four big-endian bytes.
constexpr std::array<std::uint8_t, 4> bigEndianBytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace quorlin
