/*
 * Checks the two steps that prepare a logo: cropLogo, which cuts away the fully transparent
 * border, and resizedLogo, which scales to an exact size in a given colour space. The tests build
 * small rasters with known alpha, then compare the output bytes with the source or with a
 * separately computed expectation. Much of the attention goes to colour hidden under alpha 0,
 * which must neither count as visible nor leak into neighbouring pixels. Both functions are also
 * held to the exact failure text for each kind of bad input.
 */
#include "watermark/logo.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/premultiply.hpp"
#include "support/raster_builders.hpp"

namespace quorlin {
namespace {

using test_support::bytesOf;
using test_support::patternRaster;
using test_support::rasterOf;

// Fills all bytes with the colour and then clears each fourth one, so the pixels are invisible but
// still carry colour.
Raster transparentRaster(std::int64_t w, std::int64_t h, std::uint8_t colour) {
    Raster raster{w, h, PixelBytes(static_cast<std::size_t>(w * h * 4), colour), ColorSpace::sRGB()};
    for (std::size_t i = 3; i < raster.pixels.size(); i += 4) raster.pixels[i] = 0;
    return raster;
}

// The position must lie inside the raster, since the index is not checked. The + 3 selects the
// alpha byte of the RGBA pixel.
void setAlpha(Raster& raster, std::int64_t x, std::int64_t y, std::uint8_t alpha) {
    raster.pixels[static_cast<std::size_t>((y * raster.w + x) * 4 + 3)] = alpha;
}

TEST(CropLogo, CutsTheTransparentBorder) {
    struct Case {
        std::string name;
        std::int64_t w, h;
        // The x, y positions that get a nonzero alpha; the rest of the logo stays fully
        // transparent.
        std::vector<std::pair<std::int64_t, std::int64_t>> visible;
        std::int64_t left, top, cropW, cropH;
    };
    // The crop is the smallest rectangle around the visible pixels, both ends included: columns 10
    // to 59 give a width of 50 and rows 20 to 79 a height of 60. In "corners" two opposite pixels
    // are enough to keep the whole raster.
    const Case cases[] = {
        {"two faint pixels", 100, 100, {{10, 20}, {59, 79}}, 10, 20, 50, 60},
        {"one pixel", 100, 100, {{37, 5}}, 37, 5, 1, 1},
        {"corners", 7, 5, {{0, 4}, {6, 0}}, 0, 0, 7, 5},
        {"single row", 9, 3, {{2, 1}, {5, 1}}, 2, 1, 4, 1},
        {"1x1", 1, 1, {{0, 0}}, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Raster logo = transparentRaster(c.w, c.h, 200);
        // Numbers the pixels in the red byte, modulo 256, so a crop taken from a shifted position
        // does not match by accident.
        for (std::size_t i = 0; i < logo.pixels.size(); i += 4) logo.pixels[i] = static_cast<std::uint8_t>(i / 4);
        // Alpha 1 is the faintest visible value, so a crop that treated nearly transparent pixels
        // as border would fail here.
        for (const auto& [x, y] : c.visible) setAlpha(logo, x, y, 1);
        const Raster input = logo;
        const auto cropped = cropLogo(logo);
        ASSERT_TRUE(cropped.has_value());
        EXPECT_EQ(bytesOf(logo), bytesOf(input));
        EXPECT_EQ(cropped->w, c.cropW);
        EXPECT_EQ(cropped->h, c.cropH);
        ASSERT_EQ(cropped->pixels.size(), static_cast<std::size_t>(c.cropW * c.cropH * 4));
        for (std::int64_t y = 0; y < c.cropH; ++y) {
            for (std::int64_t x = 0; x < c.cropW; ++x) {
                for (std::int64_t b = 0; b < 4; ++b) {
                    // Transparent pixels inside the rectangle are compared as well, hidden colour
                    // included. In the first case the crop's first pixel is source pixel 20 * 100
                    // + 10 = 2010.
                    ASSERT_EQ(cropped->pixels[static_cast<std::size_t>((y * c.cropW + x) * 4 + b)],
                              logo.pixels[static_cast<std::size_t>(((y + c.top) * c.w + x + c.left) * 4 + b)]);
                }
            }
        }
    }
}

TEST(CropLogo, OpaqueLogoIsReturnedWhole) {
    // These bytes serve as a marker and are not a usable profile: the crop has to carry the space
    // along and must not fail on it.
    const ColorSpace space = ColorSpace::withIccProfile({1, 2, 3, 4});
    Raster logo = patternRaster(13, 9);
    logo.space = space;
    const auto cropped = cropLogo(logo);
    ASSERT_TRUE(cropped.has_value());
    EXPECT_EQ(cropped->w, 13);
    EXPECT_EQ(cropped->h, 9);
    EXPECT_EQ(bytesOf(*cropped), bytesOf(logo));
    EXPECT_EQ(cropped->space, space);
}

TEST(CropLogo, Failures) {
    struct Case {
        std::string name;
        Raster logo;
        std::string_view text;
    };
    // The colour of the first logo is 255 throughout, yet with alpha 0 nothing counts as visible.
    // A raster with a zero side and no bytes is reported as transparent, not as malformed. The
    // last two miss the 16 bytes of a 2 x 2 raster by one in either direction.
    const Case cases[] = {
        {"all alpha 0 with colour", transparentRaster(20, 10, 255), failure_text::logoTransparent},
        {"no pixels", Raster{0, 0, {}, ColorSpace::sRGB()}, failure_text::logoTransparent},
        {"zero width", Raster{0, 5, {}, ColorSpace::sRGB()}, failure_text::logoTransparent},
        {"byte count short", Raster{2, 2, PixelBytes(15, 255), ColorSpace::sRGB()}, failure_text::couldNotCreateImage},
        {"byte count long", Raster{2, 2, PixelBytes(17, 255), ColorSpace::sRGB()}, failure_text::couldNotCreateImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cropped = cropLogo(c.logo);
        ASSERT_FALSE(cropped.has_value());
        EXPECT_EQ(cropped.error().description, c.text);
    }
}

TEST(ResizedLogo, ExactSizeAndSpaceWhateverTheProportions) {
    const ColorSpace space = ColorSpace::sRGB();
    std::mt19937_64 random(7);
    Raster logo = patternRaster(37, 11);
    // Gives alpha 0, 127 or 254, so transparent and translucent pixels lie side by side and the
    // resampler has to mix them.
    for (std::size_t i = 3; i < logo.pixels.size(); i += 4) logo.pixels[i] = static_cast<std::uint8_t>(random() % 3 * 127);
    // None but 37 x 11 keeps the logo's proportions. Sizes such as 1 x 50 shrink one axis while
    // they stretch the other.
    const std::pair<std::int64_t, std::int64_t> sizes[] = {{1, 1}, {1, 50}, {50, 1}, {37, 11}, {200, 7}, {3, 90}, {12, 12}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto resized = resizedLogo(logo, w, h, space);
        ASSERT_TRUE(resized.has_value());
        EXPECT_EQ(resized->w, w);
        EXPECT_EQ(resized->h, h);
        ASSERT_EQ(resized->pixels.size(), static_cast<std::size_t>(w * h * 4));
        EXPECT_EQ(resized->space, space);
        for (std::size_t i = 0; i < resized->pixels.size(); i += 4) {
            // A fully transparent result pixel must be 0,0,0,0, so no hidden colour survives the
            // resampling.
            if (resized->pixels[i + 3] != 0) continue;
            ASSERT_EQ(resized->pixels[i], 0);
            ASSERT_EQ(resized->pixels[i + 1], 0);
            ASSERT_EQ(resized->pixels[i + 2], 0);
        }
    }
}

TEST(ResizedLogo, IdentitySizeInItsOwnSpaceOnlyRoundTripsAlpha) {
    // Opaque pixels come back unchanged, transparent ones as 0,0,0,0, translucent ones through
    // exactly one premultiply / un-premultiply round trip: nothing touches the colours.
    const ColorSpace space = ColorSpace::withIccProfile({9, 9, 9});  // never parsed: spaces are equal
    Raster logo = patternRaster(16, 16);
    logo.space = space;
    std::mt19937_64 random(11);
    for (std::size_t i = 3; i < logo.pixels.size(); i += 4) {
        const auto pick = random() % 4;
        // About half of the pixels stay opaque, a quarter become transparent and a quarter get a
        // random alpha.
        logo.pixels[i] = pick == 0 ? 0 : pick == 1 ? static_cast<std::uint8_t>(random() % 256) : 255;
    }
    PixelBytes expected = logo.pixels;
    // The round trip loses colour at low alpha, so the original bytes cannot serve as the
    // expectation: at alpha 1 a premultiplied byte holds only 0 or 1, and a colour of 200 cannot
    // come back.
    premultiplyInPlace(expected);
    unpremultiplyInPlace(expected);
    for (std::size_t i = 0; i < expected.size(); i += 4) {
        // Set here explicitly, so the expectation does not depend on what the round trip leaves at
        // alpha 0.
        if (expected[i + 3] == 0) expected[i] = expected[i + 1] = expected[i + 2] = 0;
        // Checks the expectation itself: at alpha 255 the round trip must not have changed the red
        // byte.
        if (logo.pixels[i + 3] == 255) {
            ASSERT_EQ(expected[i], logo.pixels[i]);
        }
    }
    const auto resized = resizedLogo(logo, 16, 16, space);
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->pixels, expected);
    EXPECT_EQ(resized->space, space);
}

TEST(ResizedLogo, HardAlphaEdgeHasNoFringe) {
    // Opaque red beside fully transparent pixels whose colour bytes are green: premultiplied
    // resampling must not let the hidden green into the edge, in either direction of scaling.
    Raster logo{40, 6, PixelBytes(40 * 6 * 4), ColorSpace::sRGB()};
    for (std::int64_t y = 0; y < 6; ++y) {
        for (std::int64_t x = 0; x < 40; ++x) {
            const bool red = x < 17;
            const std::uint8_t px[4] = {static_cast<std::uint8_t>(red ? 255 : 0), static_cast<std::uint8_t>(red ? 0 : 255),
                                        0, static_cast<std::uint8_t>(red ? 255 : 0)};
            std::copy(px, px + 4, logo.pixels.data() + (y * 40 + x) * 4);
        }
    }
    // No width puts the edge on a pixel boundary: at 13 columns it falls at 17 * 13 / 40 = 5.525,
    // at 131 at 55.675. Some output column therefore has to mix red with transparent.
    const std::pair<std::int64_t, std::int64_t> sizes[] = {{13, 3}, {7, 6}, {131, 11}, {29, 1}, {23, 6}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto resized = resizedLogo(logo, w, h, ColorSpace::sRGB());
        ASSERT_TRUE(resized.has_value());
        int partial = 0;
        for (std::size_t i = 0; i < resized->pixels.size(); i += 4) {
            const std::uint8_t* p = resized->pixels.data() + i;
            if (p[3] == 0) {
                // The bytes are added as ints and cannot be negative, so a sum of 0 means that all
                // three are 0.
                EXPECT_EQ(p[0] + p[1] + p[2], 0);
            } else {
                // Exact even on the edge: premultiplied red equals alpha in both kinds of source
                // pixel, so the two channels are filtered alike and dividing one by the other
                // gives 255 again.
                EXPECT_EQ(p[0], 255);
                EXPECT_EQ(p[1], 0);
                EXPECT_EQ(p[2], 0);
                partial += p[3] < 255;
            }
        }
        EXPECT_GT(partial, 0);  // the edge really was filtered
    }
}

TEST(ResizedLogo, Failures) {
    const Raster logo = patternRaster(4, 4);
    struct Case {
        std::string name;
        Raster logo;
        std::int64_t w, h;
        ColorSpace space;
        std::string_view text;
    };
    // Eight bytes are shorter than an ICC header, so a conversion that has to open this profile
    // must fail.
    const auto garbage = ColorSpace::withIccProfile({1, 2, 3, 4, 5, 6, 7, 8});
    Raster garbageLogo = logo;
    garbageLogo.space = garbage;
    // For the overflow row 2^31 * 2^31 = 2^62 still fits in 64 bits, but four bytes per pixel make
    // it 2^64, which does not. The text tells which side is at fault: a bad logo or logo profile
    // gives couldNotCreateImage, a bad target size or target profile cannotResizeLogo.
    const Case cases[] = {
        {"zero width", logo, 0, 5, ColorSpace::sRGB(), failure_text::cannotResizeLogo},
        {"negative height", logo, 5, -1, ColorSpace::sRGB(), failure_text::cannotResizeLogo},
        {"byte count overflows", logo, std::int64_t{1} << 31, std::int64_t{1} << 31, ColorSpace::sRGB(),
         failure_text::cannotResizeLogo},
        {"malformed logo", Raster{4, 4, PixelBytes(63), ColorSpace::sRGB()}, 2, 2, ColorSpace::sRGB(),
         failure_text::couldNotCreateImage},
        {"empty logo", Raster{0, 0, {}, ColorSpace::sRGB()}, 2, 2, ColorSpace::sRGB(), failure_text::couldNotCreateImage},
        {"unreadable logo profile", garbageLogo, 2, 2, ColorSpace::sRGB(), failure_text::couldNotCreateImage},
        {"unreadable target profile", logo, 2, 2, garbage, failure_text::cannotResizeLogo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resized = resizedLogo(c.logo, c.w, c.h, c.space);
        ASSERT_FALSE(resized.has_value());
        EXPECT_EQ(resized.error().description, c.text);
    }
}

}  // namespace
}  // namespace quorlin
