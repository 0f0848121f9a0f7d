/*
 * Turns small hand-written sample buffers, each described by a SourceLayout, into an RGBA Raster
 * with straight alpha and compares the bytes, or the refusal text, with a table. The layouts vary
 * channel order, alpha kind, byte order and row stride; one loop per table feeds each row to
 * rasterFromSamples. Colours expected from premultiplied input rest on the integer rule that the
 * last test checks on its own. The tests share no state, so rows can be added in any order.
 */
#include "image/source_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/premultiply.hpp"

namespace quorlin {
namespace {

PixelBytes bytes(std::initializer_list<std::uint8_t> values) { return PixelBytes(values.begin(), values.end()); }

// The loop expects a height of 1, so samples and expected both describe a single row; samples
// include any row padding, expected does not.
struct LayoutCase {
    std::string name;
    SourceLayout layout;
    std::vector<std::uint8_t> samples;
    std::vector<std::uint8_t> expected;  // one row of the Raster
};

TEST(RasterFromSamples, ConvertsEveryLayoutIntoStraightRgba) {
    // Fixes the height at 1 and the sample depth at 8 bits, so a case names only what varies. bpp
    // counts the bits of a whole pixel, while bytesPerRow is the stride: the last case has two
    // 3-byte pixels in rows of 8 bytes.
    const auto layout = [](int bpp, std::int64_t bytesPerRow, ColorModel model, AlphaInfo alpha,
                           ByteOrder order = ByteOrder::standard, std::int64_t width = 1) {
        return SourceLayout{width, 1, 8, bpp, bytesPerRow, model, alpha, order};
    };
    // With little32 the lowest byte of the 32-bit pixel comes first, so alpha-first data is stored
    // as B, G, R, A. {20, 40, 60, 128} is then red 60, green 40, blue 20 at alpha 128, and 60 *
    // 255 / 128 = 119.5 becomes 120. A skipped byte, 9 in these rows, must not leak into alpha.
    const std::vector<LayoutCase> cases = {
        {"gray", layout(8, 1, ColorModel::monochrome, AlphaInfo::none), {77}, {77, 77, 77, 255}},
        {"gray alpha last", layout(16, 2, ColorModel::monochrome, AlphaInfo::last), {90, 30}, {90, 90, 90, 30}},
        {"gray alpha first", layout(16, 2, ColorModel::monochrome, AlphaInfo::first), {30, 90}, {90, 90, 90, 30}},
        {"gray premultiplied", layout(16, 2, ColorModel::monochrome, AlphaInfo::premultipliedLast), {10, 20},
         {128, 128, 128, 20}},
        {"rgb", layout(24, 3, ColorModel::rgb, AlphaInfo::none), {1, 2, 3}, {1, 2, 3, 255}},
        {"rgb skip last", layout(32, 4, ColorModel::rgb, AlphaInfo::noneSkipLast), {1, 2, 3, 9}, {1, 2, 3, 255}},
        {"rgb skip first", layout(32, 4, ColorModel::rgb, AlphaInfo::noneSkipFirst), {9, 1, 2, 3}, {1, 2, 3, 255}},
        {"rgba straight", layout(32, 4, ColorModel::rgb, AlphaInfo::last), {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"argb straight", layout(32, 4, ColorModel::rgb, AlphaInfo::first), {4, 1, 2, 3}, {1, 2, 3, 4}},
        {"rgba premultiplied", layout(32, 4, ColorModel::rgb, AlphaInfo::premultipliedLast), {10, 255, 0, 20},
         {128, 255, 0, 20}},
        {"premultiplied first little endian", layout(32, 4, ColorModel::rgb, AlphaInfo::premultipliedFirst,
                                                     ByteOrder::little32),
         {20, 40, 60, 128}, {120, 80, 40, 128}},
        {"straight last little endian", layout(32, 4, ColorModel::rgb, AlphaInfo::last, ByteOrder::little32),
         {4, 3, 2, 1}, {1, 2, 3, 4}},
        {"skip first little endian", layout(32, 4, ColorModel::rgb, AlphaInfo::noneSkipFirst, ByteOrder::little32),
         {3, 2, 1, 9}, {1, 2, 3, 255}},
        {"premultiplied transparent keeps colour", layout(32, 4, ColorModel::rgb, AlphaInfo::premultipliedLast),
         {7, 0, 0, 0}, {7, 0, 0, 0}},
        {"premultiplied zero", layout(32, 4, ColorModel::rgb, AlphaInfo::premultipliedLast), {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"rgb with row padding", layout(24, 8, ColorModel::rgb, AlphaInfo::none, ByteOrder::standard, 2),
         {1, 2, 3, 4, 5, 6, 99, 99}, {1, 2, 3, 255, 4, 5, 6, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raster = rasterFromSamples(c.layout, PixelBytes(c.samples.begin(), c.samples.end()),
                                        ColorSpace::sRGB());
        ASSERT_TRUE(raster.has_value()) << raster.error().description;
        EXPECT_EQ(raster->w, c.layout.width);
        EXPECT_EQ(raster->h, 1);
        EXPECT_EQ(std::vector<std::uint8_t>(raster->pixels.begin(), raster->pixels.end()), c.expected);
    }
}

TEST(RasterFromSamples, RefusesInTheDecodersOrder) {
    // Some rows break more than one rule, and their text shows which check comes first: the 16-bit
    // row is also CMYK without bytes and must name the depth, and the cmyk row has no bytes either
    // but must name the colour model.
    struct RefusalCase {
        std::string name;
        SourceLayout layout;
        std::vector<std::uint8_t> samples;
        std::string_view text;
    };
    // For "short bytes", two rows of 6 bytes need 12 and 6 are given.
    const std::vector<RefusalCase> cases = {
        {"16-bit", {1, 1, 16, 64, 8, ColorModel::cmyk, AlphaInfo::none, ByteOrder::standard}, {}, failure_text::only8Bit},
        {"cmyk", {1, 1, 8, 32, 4, ColorModel::cmyk, AlphaInfo::none, ByteOrder::standard}, {}, failure_text::rgbOrGrayRequired},
        {"lab", {1, 1, 8, 24, 3, ColorModel::lab, AlphaInfo::none, ByteOrder::standard}, {1, 2, 3}, failure_text::rgbOrGrayRequired},
        {"no colour space", {1, 1, 8, 24, 3, ColorModel::none, AlphaInfo::none, ByteOrder::standard}, {1, 2, 3}, failure_text::rgbOrGrayRequired},
        {"no bytes", {1, 1, 8, 24, 3, ColorModel::rgb, AlphaInfo::none, ByteOrder::standard}, {}, failure_text::pixelsUnavailable},
        {"short bytes", {2, 2, 8, 24, 6, ColorModel::rgb, AlphaInfo::none, ByteOrder::standard}, {1, 2, 3, 4, 5, 6}, failure_text::pixelsUnavailable},
        {"gray of three bytes", {1, 1, 8, 24, 3, ColorModel::monochrome, AlphaInfo::none, ByteOrder::standard}, {1, 2, 3}, failure_text::unsupportedLayout},
        {"rgb of two bytes", {1, 1, 8, 16, 2, ColorModel::rgb, AlphaInfo::none, ByteOrder::standard}, {1, 2}, failure_text::unsupportedLayout},
        {"rgb of eight bytes", {1, 1, 8, 64, 8, ColorModel::rgb, AlphaInfo::none, ByteOrder::standard}, {1, 2, 3, 4, 5, 6, 7, 8}, failure_text::unsupportedLayout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raster = rasterFromSamples(c.layout, PixelBytes(c.samples.begin(), c.samples.end()), ColorSpace::sRGB());
        ASSERT_FALSE(raster.has_value());
        EXPECT_EQ(raster.error().description, c.text);
    }
}

TEST(RasterFromSamples, KeepsTheGivenColourSpace) {
    // Three arbitrary bytes serve as the profile, so the conversion has to carry the space through
    // without parsing it or falling back to sRGB.
    const auto space = ColorSpace::withIccProfile({9, 8, 7});
    auto raster = rasterFromSamples({1, 1, 8, 32, 4, ColorModel::rgb, AlphaInfo::last, ByteOrder::standard},
                                    bytes({1, 2, 3, 4}), space);
    ASSERT_TRUE(raster.has_value());
    EXPECT_EQ(raster->space, space);
    EXPECT_FALSE(raster->space.isSRGB());
}

TEST(Unpremultiplied, FollowsTheIntegerRule) {
    // 10 * 255 / 20 = 127.5 rounds up to 128. A colour above its alpha is capped at 255, and with
    // alpha 0 there is nothing to divide by, so the colour is returned unchanged.
    EXPECT_EQ(unpremultiplied(10, 20), 128);
    EXPECT_EQ(unpremultiplied(255, 1), 255);
    EXPECT_EQ(unpremultiplied(7, 0), 7);
    EXPECT_EQ(unpremultiplied(128, 255), 128);
}

}  // namespace
}  // namespace quorlin
