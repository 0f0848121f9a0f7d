#include "image/icc_profile_check.hpp"

#include <cstddef>
#include <cstring>

namespace quorlin {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool isUsableRgbProfile(std::span<const std::uint8_t> profile) {
    constexpr std::size_t headerSize = 128;
    constexpr std::size_t tagEntrySize = 12;
    if (profile.size() < headerSize + 4) return false;
    const std::uint8_t* p = profile.data();
    if (bigEndian32(p) != profile.size() || std::memcmp(p + 36, "acsp", 4) != 0) return false;
    if (std::memcmp(p + 16, "RGB ", 4) != 0 || std::memcmp(p + 12, "abst", 4) == 0 ||
        std::memcmp(p + 12, "nmcl", 4) == 0) {
        return false;
    }
    // Version 4 profiles are whole 32-bit words; rendering intents are 16-bit numbers.
    if (p[8] > 3 && profile.size() % 4 != 0) return false;
    if (bigEndian32(p + 64) >= 0xFFFF) return false;
    if (std::memcmp(p + 20, "XYZ ", 4) != 0 && std::memcmp(p + 20, "Lab ", 4) != 0) return false;
    const std::size_t tagCount = bigEndian32(p + headerSize);
    if (tagCount > (profile.size() - headerSize - 4) / tagEntrySize) return false;
    for (std::size_t i = 0; i < tagCount; ++i) {
        const std::uint8_t* entry = p + headerSize + 4 + i * tagEntrySize;
        const std::size_t start = bigEndian32(entry + 4);
        const std::size_t length = bigEndian32(entry + 8);
        if (start > profile.size() || length > profile.size() - start) return false;
    }
    return true;
}

}  // namespace quorlin
