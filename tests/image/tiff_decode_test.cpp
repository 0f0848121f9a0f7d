/*
 * Decodes TIFF files made in memory and compares pixels, profile, orientation or failure text with
 * what the file should give. Ordinary pages come from writeTiff; files that a normal writer would
 * not produce are assembled byte by byte by handMadeTiff, or made by withoutTag, which removes a
 * directory entry from a finished file. Pages with codedStrips carry compressed strips chosen by
 * the test, so the strips can disagree with the directory. Lossy JPEG content is compared with a
 * reference decode or within a tolerance, the rest byte for byte.
 */
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/decode.hpp"
#include "support/codec_writers.hpp"
#include "support/decode_checks.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"

// The case tables name only the fields of a page that differ from its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorlin {
namespace {

using test_support::Bytes;
using test_support::bytesOf;
using test_support::displayProfile;
using test_support::expectSurvivesPng;
using test_support::pixelsOf;
using test_support::writeTiff;
using Page = test_support::TiffPage;

// One directory entry of a hand-made TIFF: its value's bytes as stored (little-endian), inline
// when they fit in four bytes. An entry whose value is `atData` points at the strip data.
struct Entry {
    // tag decides the order in the directory, and type is the TIFF field type code, such as the
    // three constants below.
    std::uint16_t tag, type;
    // Counts values, not bytes: three shorts have a count of 3 and 6 bytes of value. The two are
    // not checked against each other, which lets a test write an entry that contradicts itself.
    std::uint32_t count;
    Bytes value;
};
// A marker recognised by its content: handMadeTiff replaces these four bytes with the offset of
// the data, so no entry may use them as a real value.
const Bytes atData{0xDA, 0x7A, 0xDA, 0x7A};
constexpr std::uint16_t asciiType = 2, shortType = 3, longType = 4;

// A short is left-aligned in the four-byte value field, so the two zero bytes come after it. The
// result fits inline.
Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), 0, 0}; }
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// A little-endian TIFF built byte by byte: the header, one directory of the entries (sorted by
// tag), the values too long to be inline, then `data`. The directory comes before the pixels, so
// that cutting the file short leaves the directory whole and only the pixels missing.
Bytes handMadeTiff(std::vector<Entry> entries, const Bytes& data) {
    // TIFF wants directory entries in ascending tag order. Sorting here lets callers append extra
    // entries in any order.
    std::ranges::sort(entries, {}, &Entry::tag);
    // 8 bytes of header, 2 for the entry count, 12 for each entry and 4 for the offset of the next
    // directory. Ten entries end at 8 + 2 + 120 + 4 = 134.
    const auto directoryEnd = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
    // The long values are measured before anything is written, because an entry pointing at the
    // data needs the data's offset while later values are still to come. The default RGB file has
    // one such value, the 6 bytes of BitsPerSample, so its pixels start at 134 + 6 = 140.
    std::uint32_t valuesSize = 0;
    for (const auto& entry : entries) {
        if (entry.value.size() > 4) valuesSize += static_cast<std::uint32_t>(entry.value.size());
    }
    const std::uint32_t dataOffset = directoryEnd + valuesSize;

    // "II" marks little-endian order, 42 is the TIFF number, and the directory starts at offset 8,
    // right after this header.
    Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0};
    Bytes values;
    const auto append = [&](const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    // The high byte of the count is fixed at zero, so a file can have at most 255 entries.
    append({static_cast<std::uint8_t>(entries.size()), 0});
    for (const auto& entry : entries) {
        append({static_cast<std::uint8_t>(entry.tag), static_cast<std::uint8_t>(entry.tag >> 8)});
        append({static_cast<std::uint8_t>(entry.type), static_cast<std::uint8_t>(entry.type >> 8)});
        append(le32(entry.count));
        // Has to be tested before the inline case: the marker is four bytes long and would
        // otherwise be stored as a plain value.
        if (entry.value == atData) {
            append(le32(dataOffset));
        } else if (entry.value.size() > 4) {
            // The offset is taken before the value is appended, so it points at the value's first
            // byte. The values follow the directory in the order of their entries.
            append(le32(directoryEnd + static_cast<std::uint32_t>(values.size())));
            values.insert(values.end(), entry.value.begin(), entry.value.end());
        } else {
            // Shorter values are padded with zeros to fill the field; an entry without a value
            // becomes four zero bytes.
            Bytes inline4 = entry.value;
            inline4.resize(4, 0);
            append(inline4);
        }
    }
    // A next-directory offset of zero ends the chain, so the file has one page.
    append(le32(0));
    append(values);
    append(data);
    return out;
}

// An uncompressed 2 x 2 RGB TIFF, with an extra tag of a private number that no reader knows.
// `stripOffset` moves where the directory says the pixels are (0: where they are), `compression`
// what it says they are coded with; `extra` entries are added and `omitted` tags left out.
struct HandMadeRgb {
    // Zero can stand for "where they are" because offset 0 holds the file header and is no place
    // for pixels.
    std::uint32_t stripOffset = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    std::vector<Entry> extra;
    std::vector<std::uint16_t> omitted;
};
// Four pixels of three bytes, the 12 that the StripByteCounts entry (279) states. handMadeRgba is
// the same picture with alpha 255 added, so the two must change together.
const Bytes handMadePixels{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
const Bytes handMadeRgba{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255};

// Chosen over the other overload when no data are passed. The entries describe one strip of two
// rows; a test changes one detail through the options and leaves the rest readable, so a failure
// can be traced to that detail.
Bytes handMadeTiff(const HandMadeRgb& options = {}) {
    std::vector<Entry> entries = {
        {256, shortType, 1, le16(2)},
        {257, shortType, 1, le16(2)},
        {258, shortType, 3, {8, 0, 8, 0, 8, 0}},
        {259, shortType, 1, le16(options.compression)},
        {262, shortType, 1, le16(PHOTOMETRIC_RGB)},
        {273, longType, 1, options.stripOffset != 0 ? le32(options.stripOffset) : atData},
        {277, shortType, 1, le16(3)},
        {278, shortType, 1, le16(2)},
        {279, longType, 1, le32(12)},
        {65000, longType, 1, le32(12345)},
    };
    // Omissions apply to the built-in entries before the extras are added, so naming a tag in both
    // replaces its entry instead of removing it.
    std::erase_if(entries, [&](const Entry& entry) {
        return std::ranges::find(options.omitted, entry.tag) != options.omitted.end();
    });
    entries.insert(entries.end(), options.extra.begin(), options.extra.end());
    return handMadeTiff(std::move(entries), handMadePixels);
}

// The classic little-endian TIFF without the first directory's entry for `tag` (the entries after
// it move up; the bytes after the directory stay where they are).
Bytes withoutTag(Bytes tiff, std::uint16_t tag) {
    // The shift binds tighter than the or, so the second byte becomes the high half, as
    // little-endian order needs.
    const auto read16 = [&](std::size_t at) { return static_cast<std::uint16_t>(tiff[at] | tiff[at + 1] << 8); };
    // Bytes 4 to 7 of the header hold the directory's offset. The top byte is widened before its
    // shift by 24, which could otherwise reach the sign bit of an int.
    const std::size_t directory = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | static_cast<std::size_t>(tiff[7]) << 24;
    const std::uint16_t count = read16(directory);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = directory + 2 + i * 12;
        if (read16(entry) != tag) continue;
        const auto first = tiff.begin() + static_cast<std::ptrdiff_t>(entry);
        // The end includes the 4-byte offset of the next directory, which must move up too, since
        // a reader looks for it straight after the last entry.
        const auto directoryEnd = tiff.begin() + static_cast<std::ptrdiff_t>(directory + 2 + count * 12 + 4);
        // Source and destination overlap, which std::copy allows here because it copies forward to
        // an earlier place. The file keeps its length, so offsets stored in the other entries
        // still point at their values and strips.
        std::copy(first + 12, directoryEnd, first);
        // The count has to drop with the entry, or a reader would take the moved next-directory
        // offset and the leftover bytes for one more entry.
        tiff[directory] = static_cast<std::uint8_t>(count - 1);
        tiff[directory + 1] = static_cast<std::uint8_t>((count - 1) >> 8);
        return tiff;
    }
    // An ASSERT returns without a value and cannot be used in a function that returns Bytes; this
    // records the failure and hands the file back unchanged.
    ADD_FAILURE() << "no tag " << tag;
    return tiff;
}

struct LayoutCase {
    const char* name;
    Page page;
    Bytes expected;  // RGBA
};

TEST(TiffDecode, LayoutsDecodeToStraightRgba) {
    // A TIFF colour map holds all reds, then all greens, then all blues, so the colour of index 1
    // is at 1, 256 + 1 and 512 + 1. The 16-bit entries come down to 8 bits: 0x8080 gives 128,
    // 0x7FFF gives 127 and 0x1234 gives 18.
    std::vector<std::uint16_t> colormap(3 * 256, 0);
    colormap[1] = 0xFFFF, colormap[256 + 1] = 0x8080, colormap[512 + 1] = 0x0101;  // index 1
    colormap[2] = 0x7FFF, colormap[256 + 2] = 0x0000, colormap[512 + 2] = 0x1234;  // index 2
    // A 4-bit palette has 16 entries per channel, so the three parts start at 0, 16 and 32. 32896
    // is 0x8080 and gives 128.
    std::vector<std::uint16_t> smallMap(3 * 16, 0);
    smallMap[15] = 65535, smallMap[16 + 15] = 0, smallMap[32 + 15] = 32896;

    // Samples under 8 bits are spread over 0..255: the 3-bit row holds 0, 7 and 3, whose last
    // sample straddles two bytes, and 3 * 255 / 7 = 109.3 gives 109. White-is-zero gray is
    // inverted, 255 - 77 = 178. Associated alpha is divided out, 10 * 255 / 20 = 127.5 becoming
    // 128, and a colour above its alpha is capped at 255. An extra sample of unspecified meaning
    // is not alpha, so that pixel is opaque.
    const std::vector<LayoutCase> cases = {
        {"rgb", {.width = 2, .height = 1, .data = {10, 20, 30, 40, 50, 60}}, {10, 20, 30, 255, 40, 50, 60, 255}},
        {"rgb with unassociated alpha",
         {.width = 2, .samples = 4, .extraSamples = {EXTRASAMPLE_UNASSALPHA}, .data = {10, 20, 30, 40, 1, 2, 3, 0}},
         {10, 20, 30, 40, 1, 2, 3, 0}},
        {"rgb with associated alpha",
         {.width = 2, .samples = 4, .extraSamples = {EXTRASAMPLE_ASSOCALPHA}, .data = {10, 20, 255, 20, 7, 0, 0, 0}},
         {128, 255, 255, 20, 7, 0, 0, 0}},
        {"rgb with an unspecified extra sample",
         {.width = 1, .samples = 4, .extraSamples = {EXTRASAMPLE_UNSPECIFIED}, .data = {10, 20, 30, 40}},
         {10, 20, 30, 255}},
        {"gray", {.width = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {77, 0}},
         {77, 77, 77, 255, 0, 0, 0, 255}},
        {"gray, white is zero", {.width = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE, .data = {77, 0}},
         {178, 178, 178, 255, 255, 255, 255, 255}},
        {"gray with alpha",
         {.width = 1,
          .samples = 2,
          .photometric = PHOTOMETRIC_MINISBLACK,
          .extraSamples = {EXTRASAMPLE_UNASSALPHA},
          .data = {90, 30}},
         {90, 90, 90, 30}},
        {"1-bit gray",
         {.width = 3, .bits = 1, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0b1010'0000}},
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"1-bit gray, white is zero",
         {.width = 2, .bits = 1, .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE, .data = {0b1000'0000}},
         {0, 0, 0, 255, 255, 255, 255, 255}},
        {"2-bit gray",
         {.width = 4, .bits = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0b00'01'10'11}},
         {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
        {"4-bit gray",
         {.width = 3, .bits = 4, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0x1F, 0x70}},
         {17, 17, 17, 255, 255, 255, 255, 255, 119, 119, 119, 255}},
        {"3-bit gray, samples across bytes",
         {.width = 3, .bits = 3, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0b000'111'01, 0b1'0000000}},
         {0, 0, 0, 255, 255, 255, 255, 255, 109, 109, 109, 255}},
        {"6-bit gray",
         {.width = 2, .bits = 6, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0b111111'01, 0b0101'0000}},
         {255, 255, 255, 255, 85, 85, 85, 255}},
        {"8-bit palette with 16-bit entries",
         {.width = 3, .samples = 1, .photometric = PHOTOMETRIC_PALETTE, .colormap = colormap, .data = {1, 2, 0}},
         {255, 128, 1, 255, 127, 0, 18, 255, 0, 0, 0, 255}},
        {"4-bit palette",
         {.width = 2, .bits = 4, .samples = 1, .photometric = PHOTOMETRIC_PALETTE, .colormap = smallMap,
          .data = {0xF0}},
         {255, 0, 128, 255, 0, 0, 0, 255}},
        {"separate planes",
         {.width = 2, .planar = PLANARCONFIG_SEPARATE, .data = {1, 2, 3, 4, 5, 6}},
         {1, 3, 5, 255, 2, 4, 6, 255}},
        {"lzw", {.width = 2, .compression = COMPRESSION_LZW, .data = {9, 8, 7, 6, 5, 4}},
         {9, 8, 7, 255, 6, 5, 4, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(writeTiff(c.page));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        EXPECT_EQ(decoded->raster.w, c.page.width);
        EXPECT_EQ(decoded->raster.h, c.page.height);
        EXPECT_EQ(pixelsOf(*decoded), c.expected);
        // None of these pages sets a profile or an orientation, so the defaults must be reported:
        // sRGB and 1, upright as stored.
        EXPECT_TRUE(decoded->raster.space.isSRGB());
        EXPECT_EQ(decoded->orientation, 1);
    }
}

TEST(TiffDecode, TiledImagesMatchStrippedOnes) {
    // 20 x 18 with 16 x 16 tiles: partial tiles on the right and at the bottom.
    constexpr std::uint32_t w = 20, h = 18;
    for (const auto planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
        SCOPED_TRACE(planar);
        Page page{.width = w, .height = h, .planar = static_cast<std::uint16_t>(planar), .tileSize = 16};
        Bytes expected;
        page.data.resize(w * h * 3);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                // Red depends on the column and green on the row, and neither wraps (19 * 11 =
                // 209, 17 * 13 = 221), so a tile put in the wrong place or a padding pixel taken
                // for image changes the result.
                const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(x * 11), static_cast<std::uint8_t>(y * 13),
                                             static_cast<std::uint8_t>(x ^ y)};
                for (std::uint32_t s = 0; s < 3; ++s) {
                    // Contiguous data keep a pixel's three samples together; separate data hold
                    // one whole plane of 20 * 18 = 360 samples after another. The expected RGBA is
                    // the same for both.
                    const auto at = planar == PLANARCONFIG_CONTIG ? (y * w + x) * 3 + s : s * w * h + y * w + x;
                    page.data[at] = rgb[s];
                }
                expected.insert(expected.end(), {rgb[0], rgb[1], rgb[2], 255});
            }
        }
        const auto decoded = decodeBytes(writeTiff(page));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        EXPECT_EQ(pixelsOf(*decoded), expected);
    }
}

TEST(TiffDecode, JpegCompressedYCbCrDecodesToRgb) {
    constexpr std::uint32_t w = 16, h = 16;
    Page page{.width = w, .height = h, .photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG};
    // The samples are given as RGB although the page is stored as YCbCr, so the colour has to
    // survive a conversion in each direction.
    for (std::uint32_t i = 0; i < w * h; ++i) page.data.insert(page.data.end(), {200, 100, 50});
    const auto decoded = decodeBytes(writeTiff(page));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    ASSERT_EQ(decoded->raster.pixels.size(), w * h * 4);
    // Lossy: a flat colour comes back within a few levels.
    for (std::uint32_t i = 0; i < w * h; ++i) {
        const auto* p = decoded->raster.pixels.data() + i * 4;
        EXPECT_NEAR(p[0], 200, 3);
        EXPECT_NEAR(p[1], 100, 3);
        EXPECT_NEAR(p[2], 50, 3);
        EXPECT_EQ(p[3], 255);
    }
}

TEST(TiffDecode, UncompressedYCbCrIsConvertedButNotReoriented) {
    // Neutral chroma: R = G = B = Y. Stored rows stay in stored order whatever the orientation says.
    const Page page{.width = 2,
                    .height = 2,
                    .photometric = PHOTOMETRIC_YCBCR,
                    .orientation = ORIENTATION_BOTRIGHT,
                    .data = {10, 128, 128, 60, 128, 128, 110, 128, 128, 250, 128, 128}};
    const auto decoded = decodeBytes(writeTiff(page));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    // The orientation is reported for the caller to apply, while the pixels below are still in
    // stored order.
    EXPECT_EQ(decoded->orientation, 3);
    EXPECT_EQ(pixelsOf(*decoded),
              (Bytes{10, 10, 10, 255, 60, 60, 60, 255, 110, 110, 110, 255, 250, 250, 250, 255}));
}

// The profile is kept as its header measures it, also where the writer padded the tag after it.
TEST(TiffDecode, ProfileAndOrientationAreReported) {
    const Bytes profile = displayProfile();
    Bytes padded = profile;
    // The tag is now 920 bytes longer than the size in the profile's own header, and that header
    // size decides how much is kept.
    padded.resize(profile.size() + 920, 0);
    for (const auto& stored : {profile, padded}) {
        SCOPED_TRACE(stored.size());
        const auto decoded = decodeBytes(
            writeTiff(Page{.width = 1, .orientation = ORIENTATION_RIGHTTOP, .icc = stored, .data = {1, 2, 3}}));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        EXPECT_EQ(decoded->orientation, 6);
        const auto kept = decoded->raster.space.iccProfile();
        // Both rounds compare with the unpadded profile, so the zeros must be gone and nothing
        // else.
        EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
        EXPECT_EQ(pixelsOf(*decoded), (Bytes{1, 2, 3, 255}));
    }
}

// A profile that a PNG could not carry (here its signature is damaged, or it is cut short) is
// dropped when decoding, so the output keeps the colours the decoder reports.
TEST(TiffDecode, DamagedProfileIsDropped) {
    Bytes badSignature = displayProfile();
    // Bytes 36 to 39 of an ICC header hold the signature "acsp"; this overwrites its last letter.
    badSignature[39] = ' ';
    Bytes cutShort = displayProfile();
    // One byte fewer than the header states is enough to make the profile unusable.
    cutShort.resize(cutShort.size() - 1);
    for (const auto& profile : {badSignature, cutShort}) {
        const auto decoded = decodeBytes(writeTiff(Page{.width = 1, .icc = profile, .data = {1, 2, 3}}));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        // Dropping the profile is not a failure: the image still decodes and is reported as sRGB.
        EXPECT_TRUE(decoded->raster.space.isSRGB());
    }
}

TEST(TiffDecode, RefusedFilesGiveTheirTexts) {
    struct RefusalCase {
        const char* name;
        Bytes file;
        std::string_view text;
    };
    const Page rgb{.width = 1, .data = {1, 2, 3}};
    // The signed-samples file is the plain RGB file plus a SampleFormat entry (339) of 2, signed
    // integers, for its three channels. Four samples with neither alpha nor a photometric tag are
    // taken as inks and refused, although the same data with an alpha entry would be RGBA. The
    // last file has a valid signature, but its directory offset 0x7FFFFFFF lies far outside its 8
    // bytes.
    const std::vector<RefusalCase> cases = {
        {"two pages", writeTiff({rgb, rgb}), failure_text::multiFrame},
        {"16-bit rgb", writeTiff(Page{.width = 1, .bits = 16, .data = {1, 2, 3, 4, 5, 6}}), failure_text::only8Bit},
        {"16-bit gray",
         writeTiff(Page{.width = 1, .bits = 16, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {1, 2}}),
         failure_text::only8Bit},
        {"cmyk", writeTiff(Page{.width = 1, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .data = {1, 2, 3, 4}}),
         failure_text::rgbOrGrayRequired},
        {"lab", writeTiff(Page{.width = 1, .photometric = PHOTOMETRIC_CIELAB, .data = {50, 0, 0}}),
         failure_text::rgbOrGrayRequired},
        {"signed samples", handMadeTiff({.extra = {{339, shortType, 3, {2, 0, 2, 0, 2, 0}}}}),
         failure_text::rgbOrGrayRequired},
        {"four samples, no alpha, no photometric tag: inks",
         withoutTag(writeTiff(Page{.width = 1, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .data = {1, 2, 3, 4}}),
                    TIFFTAG_PHOTOMETRIC),
         failure_text::rgbOrGrayRequired},
        {"not a tiff after the signature", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}, failure_text::unreadableImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(c.file);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, c.text);
    }
}

TEST(TiffDecode, CutPixelDataFailsAndUnknownTagsDoNot) {
    const auto whole = handMadeTiff();
    // The uncut file must decode first; otherwise the failures below would prove nothing. It also
    // shows that the private tag 65000 is passed over.
    const auto decoded = decodeBytes(whole);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(pixelsOf(*decoded), handMadeRgba);

    // The pixels are the last 12 bytes of the file, so these cuts take one byte, half of the
    // pixels and all of them, while the directory stays whole.
    for (const std::size_t missing : {1U, 6U, 12U}) {
        SCOPED_TRACE(missing);
        const Bytes cut(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(missing));
        const auto failed = decodeBytes(cut);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().description, failure_text::decodingFailed);
    }

    // Pixels said to lie past the end of the file, partly or wholly, plain or compressed.
    for (const int compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
        // The strip is 12 bytes long: the first offset leaves 4 of them inside the file, the
        // second starts exactly at its end, and the third is far beyond.
        for (const std::uint32_t offset : {std::uint32_t(whole.size() - 4), std::uint32_t(whole.size()), 100000U}) {
            SCOPED_TRACE(::testing::Message() << "compression " << compression << ", offset " << offset);
            const auto failed = decodeBytes(handMadeTiff({.stripOffset = offset, .compression = static_cast<std::uint16_t>(compression)}));
            ASSERT_FALSE(failed.has_value());
            EXPECT_EQ(failed.error().description, failure_text::decodingFailed);
        }
    }
}

// A w x h RGB picture with smooth colours (JPEG keeps them well), as a Raster and as samples.
Raster smoothPicture(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    Raster raster{w, h, PixelBytes(std::size_t{w} * h * 4), ColorSpace::sRGB()};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = raster.pixels.data() + (std::size_t{y} * w + x) * 4;
            // The colours are smooth only while they do not wrap round a byte, so a larger picture
            // needs smaller steps or another seed. The widest one here, 32 columns with seed 60,
            // reaches 60 + 31 * 4 = 184; green falls by 3 a row from 200 and stays positive up to
            // 67 rows.
            p[0] = static_cast<std::uint8_t>(seed + x * 4);
            p[1] = static_cast<std::uint8_t>(200 - y * 3);
            p[2] = static_cast<std::uint8_t>(seed / 2 + (x + y) * 2);
            p[3] = 255;
        }
    }
    return raster;
}

// The first `rows` rows of a reference decode of a JPEG as RGBA.
Bytes referenceRows(const Bytes& jpeg, std::int64_t rows) {
    const auto reference = test_support::referenceJpegDecode(jpeg);
    Bytes out;
    // The reference samples are packed RGB without row padding, so one index runs across the rows.
    // rows must not exceed the height of the JPEG.
    for (std::int64_t i = 0; i < reference.w * rows; ++i) {
        const auto* p = reference.samples.data() + i * 3;
        out.insert(out.end(), {p[0], p[1], p[2], 255});
    }
    return out;
}

// A YCbCr JPEG-compressed page whose strips hold the given JPEG streams as they are.
Page jpegStrips(std::uint32_t w, std::uint32_t h, std::uint32_t rowsPerStrip, std::vector<Bytes> strips) {
    // The width, height and rows per strip go into the directory only; the streams keep their own
    // sizes. That is how a test makes a strip disagree with its page.
    return Page{.width = w,
                .height = h,
                .photometric = PHOTOMETRIC_YCBCR,
                .compression = COMPRESSION_JPEG,
                .rowsPerStrip = rowsPerStrip,
                .codedStrips = std::move(strips)};
}

Bytes rgbSamples(const Raster& raster) {
    Bytes out;
    // Drops each fourth byte, the alpha, to give the packed RGB that a three-sample page takes as
    // data.
    for (std::size_t i = 0; i < raster.pixels.size(); i += 4) {
        out.insert(out.end(), raster.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                   raster.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    return out;
}

// libtiff goes on past some damage with a warning, leaving rows of a strip it never decoded or
// reading the samples as something else: each such file fails as a whole.
TEST(TiffDecode, StripsThatDoNotHoldTheirRowsFail) {
    const Bytes jpeg16 = test_support::makeJpeg(smoothPicture(16, 16, 40));
    const Page fax{.width = 64,
                   .height = 64,
                   .bits = 1,
                   .samples = 1,
                   .photometric = PHOTOMETRIC_MINISWHITE,
                   .compression = COMPRESSION_CCITTFAX4,
                   .data = Bytes(64 * 64 / 8, 0x5A),
                   .rowsPerStrip = 64};
    // The page is encoded once to get a valid fax strip, which is then halved and put back as the
    // coded strip. The directory still promises 64 rows.
    Bytes faxStrip = test_support::tiffCodedStrips(writeTiff(fax)).at(0);
    faxStrip.resize(faxStrip.size() / 2);
    Page cutFax = fax;
    cutFax.codedStrips = {faxStrip};
    const Page packBits{.width = 2, .compression = COMPRESSION_PACKBITS};
    Page packBitsOverrun = packBits;
    // A PackBits header byte n from 0 to 127 announces n + 1 literal bytes. The strip holds one
    // row of two RGB pixels, 6 bytes, so a 7 runs two bytes past it.
    packBitsOverrun.codedStrips = {{7, 1, 2, 3, 4, 5, 6, 7, 8}};  // 8 literal bytes for a 6-byte strip
    Page packBitsShort = packBits;
    packBitsShort.codedStrips = {{5, 1, 2, 3}};  // 6 literal bytes announced, 3 there
    // Four rows in strips of two make two strips. Without RowsPerStrip, a reader takes the whole
    // image for one strip, and the first LZW stream holds only 12 of its 24 bytes.
    const Page lzw{.width = 2, .height = 4, .compression = COMPRESSION_LZW, .data = Bytes(24, 77), .rowsPerStrip = 2};

    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"JPEG strip of fewer rows than the strip", writeTiff(jpegStrips(16, 32, 32, {jpeg16}))},
        {"JPEG strip narrower than the image", writeTiff(jpegStrips(32, 16, 16, {jpeg16}))},
        {"JPEG strip cut inside its scan", writeTiff(jpegStrips(16, 16, 16, {test_support::truncatedCopy(jpeg16, jpeg16.size() - 20)}))},
        {"fax strip cut short", writeTiff(cutFax)},
        {"PackBits run past the strip's end", writeTiff(packBitsOverrun)},
        {"PackBits data ending early", writeTiff(packBitsShort)},
        {"fill order of a type no reader accepts", handMadeTiff({.extra = {{266, asciiType, 2, {'2', 0}}}})},
        {"several LZW strips without RowsPerStrip", withoutTag(writeTiff(lzw), TIFFTAG_ROWSPERSTRIP)},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        const auto decoded = decodeBytes(file);
        // An unexpected success is turned into the text "decoded", so the comparison fails with a
        // readable message and error() is not called on a result that has none.
        EXPECT_EQ(decoded ? std::string_view("decoded") : decoded.error().description, failure_text::decodingFailed);
    }
}

// Quirks that libtiff reads as the file means them, and BigTIFF, decode to the file's pixels.
TEST(TiffDecode, ReadableQuirksAndBigTiffDecodeToTheFilesPixels) {
    const Bytes top = test_support::makeJpeg(smoothPicture(16, 16, 40));
    const Bytes bottom = test_support::makeJpeg(smoothPicture(16, 16, 90));
    // The page has 24 rows in strips of 16, so its last strip needs 8 rows while its JPEG has 16.
    // The expected picture is the whole first JPEG and the first 8 rows of the second.
    Bytes tallLastStrip = referenceRows(top, 16);
    const Bytes bottomRows = referenceRows(bottom, 8);
    tallLastStrip.insert(tallLastStrip.end(), bottomRows.begin(), bottomRows.end());

    // A JFIF header of revision 2.01: libjpeg warns, but the image data are whole.
    Bytes laterRevision = top;
    // The APP0 segment's identifier follows the 2-byte start marker, the 2-byte segment marker and
    // the 2-byte length, so it starts at byte 6. The check makes sure that byte 11 really is the
    // major revision before it is changed.
    ASSERT_EQ(std::string(laterRevision.begin() + 6, laterRevision.begin() + 10), "JFIF");
    laterRevision[11] = 2;

    const Raster picture = smoothPicture(5, 4, 7);
    const Bytes samples = rgbSamples(picture);
    const Page lzw{.width = 5, .height = 4, .compression = COMPRESSION_LZW, .data = samples, .rowsPerStrip = 4};
    const Page stripsOfOneRow{.width = 5, .height = 4, .data = samples};
    Page packBits{.width = 2, .compression = COMPRESSION_PACKBITS};
    // A header byte of 5 announces 6 literals, exactly the two RGB pixels of the strip, unlike the
    // two damaged strips of the test before.
    packBits.codedStrips = {{5, 1, 2, 3, 4, 5, 6}};

    // 8 x 2 bilevel, 1 black: a fax image.
    const Bytes faxRgba = [] {
        Bytes out;
        // The bits of 0xF0 and 0x0F, the two rows that the fax pages below store: four black
        // pixels on the left, then four on the right.
        for (const int black : {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}) {
            const std::uint8_t v = black != 0 ? 0 : 255;
            out.insert(out.end(), {v, v, v, 255});
        }
        return out;
    }();
    // The page is written with its photometric tag and loses it afterwards, so the coded strip is
    // ordinary and the decoder alone has to settle which bit value is white. A wrong choice would
    // invert the picture.
    const auto faxWithoutPhotometric = [](std::uint16_t compression) {
        return withoutTag(writeTiff(Page{.width = 8,
                                         .height = 2,
                                         .bits = 1,
                                         .samples = 1,
                                         .photometric = PHOTOMETRIC_MINISWHITE,
                                         .compression = compression,
                                         .data = {0xF0, 0x0F},
                                         .rowsPerStrip = 2}),
                          TIFFTAG_PHOTOMETRIC);
    };

    struct Case {
        const char* name;
        Bytes file;
        Bytes expected;  // RGBA
    };
    // Several rows have a refused counterpart in the tests above. One LZW strip without
    // RowsPerStrip is unambiguous, while two are not; four samples without a photometric tag are
    // RGB once an extra sample is declared as alpha. The wrong types sit on tags that the pixels
    // do not depend on, resolution (282) and software name (305), where on fill order they fail
    // the file. A SampleFormat of 4 means undefined, and such samples are read as unsigned.
    const std::vector<Case> cases = {
        {"last JPEG strip taller than the rows left", writeTiff(jpegStrips(16, 24, 16, {top, bottom})), tallLastStrip},
        {"JPEG strip of an unknown JFIF revision", writeTiff(jpegStrips(16, 16, 16, {laterRevision})),
         referenceRows(top, 16)},
        {"PackBits", writeTiff(packBits), {1, 2, 3, 255, 4, 5, 6, 255}},
        {"unknown tag, resolution of a wrong type, text without its end",
         handMadeTiff({.extra = {{282, asciiType, 2, {'7', 0}}, {305, asciiType, 4, {'a', 'b', 'c', 'd'}}}}),
         handMadeRgba},
        {"samples of no stated type", handMadeTiff({.extra = {{339, shortType, 3, {4, 0, 4, 0, 4, 0}}}}), handMadeRgba},
        {"private tags of no type and of no values", handMadeTiff({.extra = {{65001, 0, 0, {}}, {65002, 1, 0, {}}}}),
         handMadeRgba},
        {"one uncompressed strip without RowsPerStrip", handMadeTiff({.omitted = {278}}), handMadeRgba},
        {"one LZW strip without RowsPerStrip", withoutTag(writeTiff(lzw), TIFFTAG_ROWSPERSTRIP), bytesOf(picture)},
        {"uncompressed strips one after another without RowsPerStrip",
         withoutTag(writeTiff(stripsOfOneRow), TIFFTAG_ROWSPERSTRIP), bytesOf(picture)},
        {"RGB without PhotometricInterpretation",
         withoutTag(writeTiff(Page{.width = 2, .data = {1, 2, 3, 4, 5, 6}}), TIFFTAG_PHOTOMETRIC),
         {1, 2, 3, 255, 4, 5, 6, 255}},
        {"RGB and alpha without PhotometricInterpretation",
         withoutTag(writeTiff(Page{.width = 1, .samples = 4, .extraSamples = {EXTRASAMPLE_UNASSALPHA}, .data = {1, 2, 3, 4}}),
                    TIFFTAG_PHOTOMETRIC),
         {1, 2, 3, 4}},
        {"G3 fax without PhotometricInterpretation: white is zero", faxWithoutPhotometric(COMPRESSION_CCITTFAX3),
         faxRgba},
        {"G4 fax without PhotometricInterpretation: white is zero", faxWithoutPhotometric(COMPRESSION_CCITTFAX4),
         faxRgba},
        {"BigTIFF, little-endian", writeTiff(lzw, test_support::TiffFormat::bigLittleEndian), bytesOf(picture)},
        {"BigTIFF, big-endian", writeTiff(lzw, test_support::TiffFormat::bigBigEndian), bytesOf(picture)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(c.file);
        // Not an ASSERT, so one failing case does not stop the rest; the check below then keeps
        // the empty result from being read.
        EXPECT_TRUE(decoded.has_value()) << decoded.error().description;
        if (decoded) {
            EXPECT_EQ(pixelsOf(*decoded), c.expected);
        }
    }
}

// An old-style JPEG TIFF as writers made them: the one strip is a whole JPEG stream, which
// JPEGInterchangeFormat points at too. With `rowsPerStrip` false the RowsPerStrip tag is left out.
Bytes oldStyleJpegTiff(const Bytes& jpeg, std::uint16_t w, std::uint16_t h, bool subsampled, bool rowsPerStrip) {
    // The JPEG's length goes into both StripByteCounts (279) and JPEGInterchangeFormatLength
    // (514), just as 273 and 513 both receive the offset of the same stream.
    const auto length = le32(static_cast<std::uint32_t>(jpeg.size()));
    // The subsampling factor in both directions, written to YCbCrSubsampling (530). It has to
    // agree with how the JPEG itself was encoded, so callers pass the same flag to makeJpeg.
    const std::uint8_t sampling = subsampled ? 2 : 1;
    std::vector<Entry> entries = {
        {256, shortType, 1, le16(w)},
        {257, shortType, 1, le16(h)},
        {258, shortType, 3, {8, 0, 8, 0, 8, 0}},
        {259, shortType, 1, le16(COMPRESSION_OJPEG)},
        {262, shortType, 1, le16(PHOTOMETRIC_YCBCR)},
        {273, longType, 1, atData},
        {277, shortType, 1, le16(3)},
        {279, longType, 1, length},
        {513, longType, 1, atData},
        {514, longType, 1, length},
        {530, shortType, 2, {sampling, 0, sampling, 0}},
    };
    // Added at the end, out of tag order; handMadeTiff sorts the entries before writing. The value
    // is the full height, since there is one strip.
    if (rowsPerStrip) entries.push_back({278, shortType, 1, le16(h)});
    return handMadeTiff(std::move(entries), jpeg);
}

// libtiff reads old-style JPEG through its own colour conversion, and repeats subsampled chroma
// where libjpeg interpolates it: the pixels come within a few levels of a plain libjpeg decode of
// the same stream, with or without RowsPerStrip.
TEST(TiffDecode, OldStyleJpegDecodesCloseToThePlainJpeg) {
    for (const bool subsampled : {false, true}) {
        for (const bool rowsPerStrip : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "subsampled " << subsampled << ", RowsPerStrip " << rowsPerStrip);
            const Bytes jpeg = test_support::makeJpeg(smoothPicture(32, 16, 60), {.subsampled = subsampled});
            const Bytes expected = referenceRows(jpeg, 16);
            const auto decoded = decodeBytes(oldStyleJpegTiff(jpeg, 32, 16, subsampled, rowsPerStrip));
            ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
            const Bytes pixels = pixelsOf(*decoded);
            ASSERT_EQ(pixels.size(), expected.size());
            int worst = 0;
            // The bytes are promoted to int before the subtraction, so a difference may be
            // negative and does not wrap.
            for (std::size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, std::abs(pixels[i] - expected[i]));
            // Without subsampling only the rounding of the colour conversion differs, so 2 levels
            // are enough. Repeated and interpolated chroma differ more where colours change, hence
            // 6.
            EXPECT_LE(worst, subsampled ? 6 : 2);
        }
    }
}

TEST(TiffDecode, OpaqueImagesSurvivePng) {
    Page rgb{.width = 5, .height = 3, .icc = displayProfile()};
    // Fifteen pixels of three samples, with values up to 44 * 5 = 220, so no value wraps or
    // repeats.
    for (std::uint8_t i = 0; i < 15 * 3; ++i) rgb.data.push_back(static_cast<std::uint8_t>(i * 5));
    const Page gray{.width = 3, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0, 77, 255}};
    // Each entry starts as the mid-dark grey 0x4040, which gives 64, and index 1 gets full red.
    // The byte 0x10 holds the indices 1 and 0, so the pixels are (255, 64, 64) and (64, 64, 64).
    std::vector<std::uint16_t> colormap(3 * 16, 0x4040);
    colormap[1] = 0xFFFF;
    const Page palette{.width = 2, .bits = 4, .samples = 1, .photometric = PHOTOMETRIC_PALETTE, .colormap = colormap,
                       .data = {0x10}};
    for (const auto& [name, page] : {std::pair{"rgb with a profile", rgb}, {"gray", gray}, {"palette", palette}}) {
        SCOPED_TRACE(name);
        expectSurvivesPng(writeTiff(page));
    }
}

}  // namespace
}  // namespace quorlin
