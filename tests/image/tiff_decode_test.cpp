#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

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

// The case tables name only the fields of a page that differ from its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorlin {
namespace {

using test_support::Bytes;
using test_support::displayProfile;
using test_support::expectSurvivesPng;
using test_support::pixelsOf;
using test_support::writeTiff;
using Page = test_support::TiffPage;

// An uncompressed 2 x 2 RGB TIFF built byte by byte with its directory before the pixels, so
// that cutting the file short leaves the directory whole and only the pixels missing. An extra
// tag of a private number that no reader knows is included. `stripOffset` moves where the
// directory says the pixels are (0: right after the directory, where they are), and
// `compression` what it says they are coded with.
Bytes handMadeTiff(std::uint32_t stripOffset = 0, std::uint16_t compression = COMPRESSION_NONE) {
    Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v));
        put16(static_cast<std::uint16_t>(v >> 16));
    };
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t shortType = 3;
    constexpr std::uint16_t longType = 4;
    constexpr std::uint32_t entryCount = 10;
    constexpr std::uint32_t bitsOffset = 8 + 2 + entryCount * 12 + 4;
    constexpr std::uint32_t dataOffset = bitsOffset + 6;
    const Entry entries[entryCount] = {
        {256, shortType, 1, 2},          {257, shortType, 1, 2},          {258, shortType, 3, bitsOffset},
        {259, shortType, 1, compression},          {262, shortType, 1, 2},          {273, longType, 1, stripOffset != 0 ? stripOffset : dataOffset},
        {277, shortType, 1, 3},          {278, shortType, 1, 2},          {279, longType, 1, 12},
        {65000, longType, 1, 12345},
    };
    put16(entryCount);
    for (const auto& entry : entries) {
        put16(entry.tag);
        put16(entry.type);
        put32(entry.count);
        if (entry.type == shortType && entry.count == 1) {
            put16(static_cast<std::uint16_t>(entry.value));
            put16(0);
        } else {
            put32(entry.value);
        }
    }
    put32(0);
    put16(8), put16(8), put16(8);
    for (std::uint8_t v = 1; v <= 12; ++v) out.push_back(static_cast<std::uint8_t>(v * 10));
    return out;
}

struct LayoutCase {
    const char* name;
    Page page;
    Bytes expected;  // RGBA
};

TEST(TiffDecode, LayoutsDecodeToStraightRgba) {
    std::vector<std::uint16_t> colormap(3 * 256, 0);
    colormap[1] = 0xFFFF, colormap[256 + 1] = 0x8080, colormap[512 + 1] = 0x0101;  // index 1
    colormap[2] = 0x7FFF, colormap[256 + 2] = 0x0000, colormap[512 + 2] = 0x1234;  // index 2
    std::vector<std::uint16_t> smallMap(3 * 16, 0);
    smallMap[15] = 65535, smallMap[16 + 15] = 0, smallMap[32 + 15] = 32896;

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
                const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(x * 11), static_cast<std::uint8_t>(y * 13),
                                             static_cast<std::uint8_t>(x ^ y)};
                for (std::uint32_t s = 0; s < 3; ++s) {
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
    EXPECT_EQ(decoded->orientation, 3);
    EXPECT_EQ(pixelsOf(*decoded),
              (Bytes{10, 10, 10, 255, 60, 60, 60, 255, 110, 110, 110, 255, 250, 250, 250, 255}));
}

TEST(TiffDecode, ProfileAndOrientationAreReported) {
    const Bytes profile = displayProfile();
    const auto decoded =
        decodeBytes(writeTiff(Page{.width = 1, .orientation = ORIENTATION_RIGHTTOP, .icc = profile, .data = {1, 2, 3}}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->orientation, 6);
    const auto kept = decoded->raster.space.iccProfile();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
    EXPECT_EQ(pixelsOf(*decoded), (Bytes{1, 2, 3, 255}));
}

// A profile that a PNG could not carry (here its signature is damaged, or it is cut short) is
// dropped when decoding, so the output keeps the colours the decoder reports.
TEST(TiffDecode, DamagedProfileIsDropped) {
    Bytes badSignature = displayProfile();
    badSignature[39] = ' ';
    Bytes cutShort = displayProfile();
    cutShort.resize(cutShort.size() - 1);
    for (const auto& profile : {badSignature, cutShort}) {
        const auto decoded = decodeBytes(writeTiff(Page{.width = 1, .icc = profile, .data = {1, 2, 3}}));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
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
    const auto decoded = decodeBytes(whole);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(pixelsOf(*decoded), (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255}));

    for (const std::size_t missing : {1U, 6U, 12U}) {
        SCOPED_TRACE(missing);
        const Bytes cut(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(missing));
        const auto failed = decodeBytes(cut);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().description, failure_text::decodingFailed);
    }

    // Pixels said to lie past the end of the file, partly or wholly, plain or compressed.
    for (const int compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
        for (const std::uint32_t offset : {std::uint32_t(whole.size() - 4), std::uint32_t(whole.size()), 100000U}) {
            SCOPED_TRACE(::testing::Message() << "compression " << compression << ", offset " << offset);
            const auto failed = decodeBytes(handMadeTiff(offset, static_cast<std::uint16_t>(compression)));
            ASSERT_FALSE(failed.has_value());
            EXPECT_EQ(failed.error().description, failure_text::decodingFailed);
        }
    }
}

TEST(TiffDecode, OpaqueImagesSurvivePng) {
    Page rgb{.width = 5, .height = 3, .icc = displayProfile()};
    for (std::uint8_t i = 0; i < 15 * 3; ++i) rgb.data.push_back(static_cast<std::uint8_t>(i * 5));
    const Page gray{.width = 3, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0, 77, 255}};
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
