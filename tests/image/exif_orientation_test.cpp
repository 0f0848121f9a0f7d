/*
 * Checks how the orientation is read out of an EXIF block, using blocks of a few dozen bytes built
 * in memory. A well-formed block is made first, then single fields are overwritten or its end is
 * cut off, so that a case differs from a readable block in a known place. A readable tag must come
 * back with its stored value, and unusable data must give 1, the value for an image that needs no
 * turning.
 */
#include "image/exif_orientation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_images.hpp"

namespace quorlin {
namespace {

using test_support::Bytes;
using test_support::exifWithOrientation;

// Offsets inside a block made by exifWithOrientation with its "Exif\0\0" prefix.
constexpr std::size_t tiffStart = 6;
// The TIFF header is 2 bytes of byte order, 2 of magic number and this 4-byte offset, which counts
// from tiffStart and not from the start of the block.
constexpr std::size_t ifdOffsetField = tiffStart + 4;
constexpr std::size_t entryCountField = tiffStart + 8;
// An entry takes 12 bytes: tag 2, type 2, count 4, value 4. With the prefix it covers bytes 16 to
// 27 of the block.
constexpr std::size_t entryStart = tiffStart + 10;
constexpr std::size_t typeField = entryStart + 2;
constexpr std::size_t countField = entryStart + 4;
constexpr std::size_t valueField = entryStart + 8;

// Takes the block by value, so the caller's copy stays whole and calls can be nested. It
// overwrites and does not grow the block: the replacement must fit between `at` and the end.
Bytes with(Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> replacement) {
    std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

// An IFD0 of several entries, little endian, with the orientation in the last one.
Bytes threeEntryBlock(std::uint16_t orientation) {
    Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
    // Writes low bytes first, with a count of 1 and the value in the first two of its four bytes:
    // tag 0x010F becomes 0x0F, 0x01.
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint16_t value) {
        out.insert(out.end(), {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
                               static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8), 1, 0, 0, 0,
                               static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), 0, 0});
    };
    entry(0x010F, 2, 0x4141);  // make, ASCII
    entry(0x011A, 5, 0);       // x resolution, RATIONAL (offset)
    // The entries start at bytes 10, 22 and 34, so the reader must step over two foreign entries
    // of 12 bytes to get here.
    entry(0x0112, 3, orientation);
    out.insert(out.end(), {0, 0, 0, 0});
    return out;
}

TEST(ExifOrientation, ReadsTheTagInBothByteOrdersWithAndWithoutPrefix) {
    for (const bool bigEndian : {false, true}) {
        for (const bool prefix : {false, true}) {
            // 9, 0 and 0x1234 are no valid orientations but must come back as stored, so callers
            // get values outside 1 to 8. 0x1234 also shows a mixed-up byte order, which would read
            // 0x3412.
            for (const std::uint16_t value : std::initializer_list<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0x1234}) {
                SCOPED_TRACE(std::to_string(value) + (bigEndian ? " big endian" : " little endian") +
                             (prefix ? " with prefix" : " without prefix"));
                const Bytes block = exifWithOrientation(value, bigEndian, prefix);
                EXPECT_EQ(exifOrientation(block), value);
            }
        }
    }
    EXPECT_EQ(exifOrientation(threeEntryBlock(6)), 6);
}

TEST(ExifOrientation, MalformedOrMissingDataGivesOne) {
    // The tag holds 6, so a block that is wrongly accepted shows up as 6 and cannot be mistaken
    // for the fallback of 1.
    const Bytes good = exifWithOrientation(6, false, true);
    const Bytes goodBig = exifWithOrientation(6, true, true);
    struct Case {
        std::string name;
        Bytes block;
    };
    // Some cases aim at the arithmetic. Offset 0xFFFFFFFF plus the 6 prefix bytes would wrap to 5
    // in 32 bits and point back into the block. The offset good.size() - tiffStart - 1 points at
    // the last byte, one short of the 2-byte count. Tag bytes 0x13, 0x01 turn the entry into tag
    // 0x0113, so the reader has to go on looking through entries that the block does not hold.
    std::vector<Case> cases = {
        {"empty", {}},
        {"prefix only", Bytes(good.begin(), good.begin() + 6)},
        {"prefix and half a header", Bytes(good.begin(), good.begin() + 9)},
        {"unknown byte order", with(good, tiffStart, {'I', 'M'})},
        {"wrong magic number", with(good, tiffStart + 2, {43, 0})},
        {"magic in the other byte order", with(good, tiffStart + 2, {0, 42})},
        {"IFD offset past the end", with(good, ifdOffsetField, {0xF0, 0, 0, 0})},
        {"IFD offset near 4 GiB", with(good, ifdOffsetField, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"IFD offset leaves no room for the count", with(good, ifdOffsetField, {static_cast<std::uint8_t>(good.size() - tiffStart - 1), 0, 0, 0})},
        {"other tag only, more entries than bytes", with(with(good, entryStart, {0x13, 0x01}), entryCountField, {2, 0})},
        {"other tag only, entry count of 65535", with(with(good, entryStart, {0x13, 0x01}), entryCountField, {0xFF, 0xFF})},
        {"no entries", with(good, entryCountField, {0, 0})},
        {"type LONG", with(good, typeField, {4, 0})},
        {"type BYTE", with(good, typeField, {1, 0})},
        {"count 2", with(good, countField, {2, 0, 0, 0})},
        {"count 0", with(good, countField, {0, 0, 0, 0})},
        {"other tag only", with(good, entryStart, {0x13, 0x01})},
        {"entry cut in the middle", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(valueField + 1))},
        {"big endian IFD offset past the end", with(goodBig, ifdOffsetField, {0, 0, 0, 0xF0})},
        {"big endian count 2", with(goodBig, countField, {0, 0, 0, 2})},
        {"prefix without TIFF", {'E', 'x', 'i', 'f', 0, 0, 'J', 'F', 'I', 'F'}},
        {"double prefix", [&] {
             // Just one prefix may be skipped; what follows it here is "Ex", which is no byte
             // order.
             Bytes b{'E', 'x', 'i', 'f', 0, 0};
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that a read past the end is caught by the sanitizers.
        const std::vector<std::uint8_t> exact(c.block.begin(), c.block.end());
        EXPECT_EQ(exifOrientation(exact), 1);
    }
}

// Blocks cut short after IFD0's first entries (a marker size limit) still give a tag that lies
// whole inside the block.
TEST(ExifOrientation, ReadsEntriesInsideACutShortDirectory) {
    const Bytes good = exifWithOrientation(6, false, true);
    // A second entry would start at byte 28, where no 12 bytes are left. The count is too high,
    // but the first entry is whole and must still be used.
    EXPECT_EQ(exifOrientation(with(good, entryCountField, {2, 0})), 6);
    EXPECT_EQ(exifOrientation(with(good, entryCountField, {0xFF, 0xFF})), 6);
}

TEST(ExifOrientation, EntryEndingExactlyAtTheEndOfTheBlockIsRead) {
    const Bytes good = exifWithOrientation(8, true, true);
    // Drop the "next IFD" field: the entry is the last thing in the block.
    const Bytes cut(good.begin(), good.end() - 4);
    EXPECT_EQ(exifOrientation(cut), 8);
    // The byte lost is padding, as a big-endian 16-bit value sits in the first two of the four
    // value bytes. The entry is refused all the same: its 12 bytes must all be there.
    const Bytes oneShort(cut.begin(), cut.end() - 1);
    EXPECT_EQ(exifOrientation(oneShort), 1);
}

}  // namespace
}  // namespace quorlin
