#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/decode.hpp"
#include "support/codec_writers.hpp"
#include "support/decode_checks.hpp"

// The case tables name only the fields of a file that differ from its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorlin {
namespace {

using test_support::Bmp;
using test_support::Bytes;
using test_support::expectSurvivesPng;
using test_support::pixelsOf;

Bytes build(const Bmp& bmp) { return test_support::buildBmp(bmp); }

// Palette quads (B, G, R, 0) of red, green, blue and white.
const Bytes fourColours{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
constexpr std::uint8_t red[] = {255, 0, 0, 255};
constexpr std::uint8_t green[] = {0, 255, 0, 255};
constexpr std::uint8_t blue[] = {0, 0, 255, 255};
constexpr std::uint8_t white[] = {255, 255, 255, 255};
constexpr std::uint8_t clear[] = {0, 0, 0, 0};

Bytes rgba(std::initializer_list<const std::uint8_t*> pixels) {
    Bytes out;
    for (const auto* p : pixels) out.insert(out.end(), p, p + 4);
    return out;
}

struct LayoutCase {
    const char* name;
    Bmp bmp;
    Bytes expected;  // RGBA, top row first
};

TEST(BmpDecode, LayoutsDecodeToStraightRgba) {
    const std::vector<LayoutCase> cases = {
        {"24-bit bottom-up with row padding",
         {.width = 2, .height = 2, .data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
         {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
        {"24-bit top-down",
         {.width = 1, .height = -2, .data = {1, 2, 3, 0, 4, 5, 6, 0}},
         {3, 2, 1, 255, 6, 5, 4, 255}},
        {"32-bit whose fourth byte is padding",
         {.width = 2, .bits = 32, .data = {30, 20, 10, 0x80, 60, 50, 40, 0}},
         {10, 20, 30, 255, 40, 50, 60, 255}},
        {"32-bit bit fields with an alpha mask",
         {.width = 2,
          .bits = 32,
          .compression = 3,
          .data = {30, 20, 10, 0x80, 60, 50, 40, 0},
          .headerSize = 124,
          .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
         {10, 20, 30, 128, 40, 50, 60, 0}},
        {"16-bit 5-5-5",
         {.width = 2, .bits = 16, .data = {0x00, 0x7C, 0xFF, 0x7F}},
         rgba({red, white})},
        {"8-bit palette", {.width = 3, .bits = 8, .palette = fourColours, .data = {0, 1, 2, 0}},
         rgba({red, green, blue})},
        {"4-bit palette", {.width = 3, .bits = 4, .palette = fourColours, .data = {0x21, 0x30, 0, 0}},
         rgba({blue, green, white})},
        {"1-bit palette", {.width = 3, .bits = 1, .palette = Bytes(fourColours.begin(), fourColours.begin() + 8),
                           .data = {0b0100'0000, 0, 0, 0}},
         rgba({red, green, red})},
        {"RLE8 with a run, a literal and end of lines",
         {.width = 4,
          .height = 2,
          .bits = 8,
          .compression = 1,
          .palette = fourColours,
          .data = {4, 2, 0, 0, 0, 4, 0, 1, 3, 1, 0, 0, 0, 1}},
         rgba({red, green, white, green, blue, blue, blue, blue})},
        {"RLE8 ending early leaves the rest transparent",
         {.width = 2, .height = 2, .bits = 8, .compression = 1, .palette = fourColours, .data = {2, 1, 0, 1}},
         rgba({clear, clear, green, green})},
        {"RLE4 with a run and a literal",
         {.width = 5,
          .height = 1,
          .bits = 4,
          .compression = 2,
          .palette = fourColours,
          .data = {2, 0x12, 0, 3, 0x30, 0x20, 0, 1}},
         rgba({green, blue, white, red, blue})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(build(c.bmp));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        EXPECT_EQ(decoded->raster.w, c.bmp.width);
        EXPECT_EQ(decoded->raster.h, c.bmp.height < 0 ? -c.bmp.height : c.bmp.height);
        EXPECT_EQ(pixelsOf(*decoded), c.expected);
        EXPECT_TRUE(decoded->raster.space.isSRGB());
        EXPECT_EQ(decoded->orientation, 1);
    }
}

TEST(BmpDecode, EmbeddedProfileIsKept) {
    const Bytes profile = test_support::displayProfile();
    const auto decoded = decodeBytes(build({.width = 1, .bits = 24, .data = {1, 2, 3, 0}, .headerSize = 124,
                                            .profile = profile}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    const auto kept = decoded->raster.space.iccProfile();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
    EXPECT_EQ(pixelsOf(*decoded), (Bytes{3, 2, 1, 255}));
}

TEST(BmpDecode, FilesCutShortOrDamagedFail) {
    const auto plain = build({.width = 4, .height = 4, .data = Bytes(48, 7)});
    auto damagedHeaderSize = plain;
    damagedHeaderSize[17] = 0x7F;
    // A colour count read as a negative int once made the library ask for gigabytes.
    auto damagedColourCount = plain;
    std::fill(damagedColourCount.begin() + 46, damagedColourCount.begin() + 50, 0xF7);
    const auto rle = build({.width = 4,
                            .height = 2,
                            .bits = 8,
                            .compression = 1,
                            .palette = fourColours,
                            .data = {4, 2, 0, 0, 0, 4, 0, 1, 3, 1, 0, 0, 0, 1}});
    struct CutCase {
        const char* name;
        Bytes file;
        std::string_view text;
    };
    const std::vector<CutCase> cases = {
        {"plain, one byte short", Bytes(plain.begin(), plain.end() - 1), failure_text::decodingFailed},
        {"plain, one row short", Bytes(plain.begin(), plain.end() - 12), failure_text::decodingFailed},
        {"plain, no pixels", Bytes(plain.begin(), plain.begin() + 54), failure_text::decodingFailed},
        {"rle, inside a literal", Bytes(rle.begin(), rle.end() - 9), failure_text::decodingFailed},
        {"rle, before the last row", Bytes(rle.begin(), rle.end() - 6), failure_text::decodingFailed},
        {"header only", Bytes(plain.begin(), plain.begin() + 20), failure_text::unreadableImage},
        {"info header of a size no version has", damagedHeaderSize, failure_text::unreadableImage},
        {"more colours than fit before the pixels", damagedColourCount, failure_text::unreadableImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(c.file);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, c.text);
    }
}

TEST(BmpDecode, OpaqueImagesSurvivePng) {
    expectSurvivesPng(build({.width = 2, .height = 2, .data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}}));
    expectSurvivesPng(build({.width = 3, .bits = 8, .palette = fourColours, .data = {0, 1, 3, 0}}));
}

}  // namespace
}  // namespace quorlin
