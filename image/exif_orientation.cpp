/*
 * Finds the orientation by checking the TIFF header, following its offset to the first directory
 * and scanning the entries there. Reads go through TiffReader, which applies the byte order chosen
 * from the header. The first entry with the orientation tag decides the result, even when it is
 * malformed.
 */
#include "image/exif_orientation.hpp"

#include <cstddef>
#include <cstring>

#include "image/byte_order.hpp"

namespace quorlin {

namespace {

constexpr std::uint16_t orientationTag = 0x0112;
constexpr std::uint16_t typeShort = 3;
constexpr std::size_t entrySize = 12;

// Reads the TIFF structure in the byte order its header names; every read is bounds-checked and
// reports failure instead of reading outside the block.
class TiffReader {
public:
    TiffReader(std::span<const std::uint8_t> bytes, bool bigEndian) noexcept : bytes_(bytes), bigEndian_(bigEndian) {}

    bool fits(std::size_t offset, std::size_t length) const noexcept {
        // Testing the offset first keeps the subtraction from wrapping. With 10 bytes, offset 8
        // and length 4, the test is 4 <= 2 and fails, without ever forming offset + length.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    bool u16(std::size_t offset, std::uint16_t& value) const noexcept {
        if (!fits(offset, 2)) return false;
        const std::uint8_t* p = bytes_.data() + offset;
        value = bigEndian_ ? readBigEndian16(p) : readLittleEndian16(p);
        return true;
    }

    bool u32(std::size_t offset, std::uint32_t& value) const noexcept {
        if (!fits(offset, 4)) return false;
        const std::uint8_t* p = bytes_.data() + offset;
        value = bigEndian_ ? readBigEndian32(p) : readLittleEndian32(p);
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool bigEndian_;
};

// The length is passed in because the prefixes contain zero bytes, where strlen would stop early.
bool startsWith(std::span<const std::uint8_t> bytes, const char* prefix, std::size_t length) noexcept {
    return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

}  // namespace

std::int64_t exifOrientation(std::span<const std::uint8_t> exif) noexcept {
    // TIFF offsets count from the TIFF header, so the marker must go before anything is read.
    if (startsWith(exif, "Exif\0\0", 6)) exif = exif.subspan(6);

    bool bigEndian = false;
    if (startsWith(exif, "MM\0*", 4)) {
        bigEndian = true;
    } else if (!startsWith(exif, "II*\0", 4)) {
        return 1;
    }
    const TiffReader tiff(exif, bigEndian);

    std::uint32_t ifdOffset = 0;
    std::uint16_t entryCount = 0;
    // The header holds the directory's offset at byte 4; the directory opens with a 16-bit entry
    // count, and its entries follow those two bytes.
    if (!tiff.u32(4, ifdOffset) || !tiff.u16(ifdOffset, entryCount)) return 1;

    const std::size_t firstEntry = std::size_t{ifdOffset} + 2;
    for (std::size_t i = 0; i < entryCount; ++i) {
        const std::size_t entry = firstEntry + i * entrySize;
        // Covers the whole 12-byte entry, so the results of the reads below, which end at byte 10,
        // need no check.
        if (!tiff.fits(entry, entrySize)) return 1;
        std::uint16_t tag = 0;
        tiff.u16(entry, tag);
        if (tag != orientationTag) continue;

        std::uint16_t type = 0;
        std::uint32_t count = 0;
        std::uint16_t value = 0;
        tiff.u16(entry + 2, type);
        tiff.u32(entry + 4, count);
        tiff.u16(entry + 8, value);
        // A SHORT with count 1 sits in the first two bytes of the value field, in the file's order.
        if (type != typeShort || count != 1) return 1;
        return value;
    }
    return 1;
}

}  // namespace quorlin
