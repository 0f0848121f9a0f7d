/*
 * Checks the header fields of an ICC profile first, then that each tag's data lies inside the
 * profile. The tag contents themselves are not parsed, and an empty tag table passes.
 */
#include "image/icc_profile_check.hpp"

#include <cstddef>
#include <cstring>

#include "image/byte_order.hpp"

namespace quorlin {

bool isUsableRgbProfile(std::span<const std::uint8_t> profile) {
    constexpr std::size_t headerSize = 128;
    constexpr std::size_t tagEntrySize = 12;
    // The 128-byte header and the 4-byte tag count must be present before the fixed offsets below
    // are read.
    if (profile.size() < headerSize + 4) return false;
    const std::uint8_t* p = profile.data();
    if (readBigEndian32(p) != profile.size() || std::memcmp(p + 36, "acsp", 4) != 0) return false;
    if (std::memcmp(p + 16, "RGB ", 4) != 0 || std::memcmp(p + 12, "abst", 4) == 0 ||
        std::memcmp(p + 12, "nmcl", 4) == 0) {
        return false;
    }
    // Version 4 profiles are whole 32-bit words; rendering intents are 16-bit numbers.
    if (p[8] > 3 && profile.size() % 4 != 0) return false;
    if (readBigEndian32(p + 64) >= 0xFFFF) return false;
    if (std::memcmp(p + 20, "XYZ ", 4) != 0 && std::memcmp(p + 20, "Lab ", 4) != 0) return false;
    const std::size_t tagCount = readBigEndian32(p + headerSize);
    // Dividing avoids an overflowing product: 156 bytes leave 24 after the count, room for 2
    // entries.
    if (tagCount > (profile.size() - headerSize - 4) / tagEntrySize) return false;
    for (std::size_t i = 0; i < tagCount; ++i) {
        const std::uint8_t* entry = p + headerSize + 4 + i * tagEntrySize;
        const std::size_t start = readBigEndian32(entry + 4);
        const std::size_t length = readBigEndian32(entry + 8);
        // Start is tested first so that the subtraction cannot wrap.
        if (start > profile.size() || length > profile.size() - start) return false;
    }
    return true;
}

}  // namespace quorlin
