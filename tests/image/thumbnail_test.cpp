/*
 * Checks two ways to a thumbnail: scaling a decoded raster until its longer side fits a limit, and
 * starting from the bytes of an image file, which adds reduced decoding, turning upright and
 * refusals. The thumbnailOf tests build rasters in memory and check size rounding, colour, alpha
 * and colour space. The thumbnail tests encode such rasters as JPEG or PNG first, so they run the
 * decoders too, and compare refusals with those of a full decode of the same file.
 */
#include "image/thumbnail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image_source.hpp"
#include "image/decode.hpp"
#include "support/decode_file.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"

namespace quorlin {
namespace {

using test_support::Bytes;
using test_support::decodeFile;
using test_support::makeJpeg;
using test_support::patternRaster;
using test_support::TempDir;
using test_support::writeFile;

Raster uniform(std::int64_t w, std::int64_t h, std::array<std::uint8_t, 4> rgba, ColorSpace space = ColorSpace::sRGB()) {
    Raster raster{w, h, PixelBytes(static_cast<std::size_t>(w * h * 4)), std::move(space)};
    // The pixel size is 4 bytes, so i % 4 picks the channel and the colour repeats in R, G, B, A
    // order.
    for (std::size_t i = 0; i < raster.pixels.size(); ++i) raster.pixels[i] = rgba[i % 4];
    return raster;
}

TEST(ThumbnailOf, FitsTheLongerSideAndKeepsTheAspectRatio) {
    struct Case {
        std::int64_t w, h, maxPixelSize, expectedW, expectedH;
    };
    // The longer side becomes the limit and the other is scaled and rounded to nearest: 160 x 120
    // into 28 gives 120 * 28 / 160 = 21. The result has to stay at least 1, since 1000 x 3 into
    // 100 would otherwise round 0.3 down to an empty image.
    const std::vector<Case> cases = {
        {160, 120, 28, 28, 21},      {120, 160, 28, 21, 28},      {500, 500, 280, 280, 280},
        {500, 250, 280, 280, 140},   {1000, 3, 100, 100, 1},      {3, 1000, 100, 1, 100},
        {1000, 1, 10, 10, 1},        {301, 200, 280, 280, 186},   {300, 201, 280, 280, 188},  // 186.04, 187.6
        {299, 100, 280, 280, 94},    {281, 1, 280, 280, 1},       {10, 20, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " into " + std::to_string(c.maxPixelSize));
        const Raster thumb = thumbnailOf(uniform(c.w, c.h, {10, 20, 30, 255}), c.maxPixelSize);
        EXPECT_EQ(thumb.w, c.expectedW);
        EXPECT_EQ(thumb.h, c.expectedH);
        EXPECT_EQ(thumb.pixels.size(), static_cast<std::size_t>(c.expectedW * c.expectedH * 4));
    }
}

TEST(ThumbnailOf, ReturnsASmallEnoughRasterAsItIs) {
    const Raster small = patternRaster(280, 100, 77);
    // A limit equal to the longer side already counts as small enough. Comparing the bytes exactly
    // shows that no resampling or premultiplying round trip touched them.
    for (const std::int64_t maxPixelSize : {280, 281, 1000}) {
        const Raster thumb = thumbnailOf(small, maxPixelSize);
        EXPECT_EQ(thumb.w, 280);
        EXPECT_EQ(thumb.h, 100);
        EXPECT_EQ(test_support::bytesOf(thumb), test_support::bytesOf(small));
    }
}

TEST(ThumbnailOf, KeepsUniformColourStraightAlphaAndTheColourSpace) {
    const ColorSpace wide = ColorSpace::withIccProfile(test_support::wideGamutProfile());
    struct Case {
        std::string name;
        std::array<std::uint8_t, 4> rgba;
        std::array<std::uint8_t, 4> expected;
    };
    const std::vector<Case> cases = {
        {"opaque", {200, 100, 50, 255}, {200, 100, 50, 255}},
        // Only the 8-bit premultiplied round trip shows: 200 * 128 / 255 = 100 (100.4), back 199 (199.2).
        {"half transparent keeps its full colour", {200, 100, 50, 128}, {199, 100, 50, 128}},
        {"fully transparent", {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Raster thumb = thumbnailOf(uniform(640, 480, c.rgba, wide), 100);
        ASSERT_EQ(thumb.w, 100);
        ASSERT_EQ(thumb.h, 75);
        // Checked apart from the pixels, because the expected raster below is built with the
        // default sRGB space.
        EXPECT_EQ(thumb.space, wide);
        EXPECT_EQ(test_support::bytesOf(thumb), test_support::bytesOf(uniform(100, 75, c.expected)));
    }
}

TEST(ThumbnailOf, ReducesContentRatherThanPickingPixels) {
    // Left half black, right half white: the thumbnail keeps the two halves apart.
    Raster split = uniform(400, 200, {0, 0, 0, 255});
    for (std::int64_t y = 0; y < 200; ++y) {
        for (std::int64_t x = 200; x < 400; ++x) {
            // Alpha is already 255 from the fill, so only the three colour bytes change.
            auto* p = split.pixels.data() + (y * 400 + x) * 4;
            p[0] = p[1] = p[2] = 255;
        }
    }
    const Raster thumb = thumbnailOf(split, 40);
    ASSERT_EQ(thumb.w, 40);
    ASSERT_EQ(thumb.h, 20);
    // Reads the red byte only, which is enough for a grey picture.
    const auto at = [&](std::int64_t x, std::int64_t y) { return thumb.pixels[static_cast<std::size_t>((y * 40 + x) * 4)]; };
    // The reduction is by 10, so the edge at source column 200 falls between thumbnail columns 19
    // and 20. Columns 2 and 37 are far enough from it to stay pure; the two beside it may mix both
    // halves, so only their order is checked.
    EXPECT_EQ(at(2, 10), 0);
    EXPECT_EQ(at(37, 10), 255);
    EXPECT_GT(at(20, 10), at(19, 10));
}

TEST(Thumbnail, IsUprightAndTakesTheReducedJpegDecode) {
    const TempDir folder;
    // Left half red, right half blue; tagged as needing a quarter turn clockwise.
    Raster pixels = uniform(1600, 1200, {255, 0, 0, 255});
    for (std::int64_t y = 0; y < 1200; ++y) {
        for (std::int64_t x = 800; x < 1600; ++x) {
            auto* p = pixels.pixels.data() + (y * 1600 + x) * 4;
            p[0] = 0;
            p[2] = 255;
        }
    }
    const Bytes profile = test_support::wideGamutProfile();
    const Bytes jpeg = makeJpeg(pixels, {.exif = test_support::exifWithOrientation(6), .iccProfile = profile});
    const auto file = writeFile(folder / "photo.jpg", jpeg);

    const auto source = openImageSource(jpeg);
    ASSERT_NE(source, nullptr);
    const auto reduced = source->decodeFirstImageReduced(280);
    ASSERT_TRUE(reduced.has_value());
    // The reduced size is still in stored orientation, 400 x 300 and not 300 x 400: the turn comes
    // later.
    EXPECT_EQ(reduced->layout.width, 400);  // 2/8 of 1600: the smallest scale with a long side >= 280
    EXPECT_EQ(reduced->layout.height, 300);

    const auto thumb = thumbnail(*test_support::fileBytes(file), 280);
    ASSERT_TRUE(thumb.has_value()) << thumb.error().description;
    // Turned upright, 1600 x 1200 has the proportions 3 to 4, so a height of 280 gives a width of
    // 280 * 3 / 4 = 210.
    EXPECT_EQ(thumb->w, 210);
    EXPECT_EQ(thumb->h, 280);
    const auto kept = thumb->space.iccProfile();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
    // Turned clockwise, the red left half is on top and the blue right half at the bottom.
    const auto pixel = [&](std::int64_t x, std::int64_t y) {
        const auto* p = thumb->pixels.data() + (y * thumb->w + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Column 105 is the middle, and rows 20 and 260 lie 120 rows either side of the colour edge at
    // row 140. The limits of 240 and 15 leave room for JPEG loss.
    const auto top = pixel(105, 20);
    const auto bottom = pixel(105, 260);
    EXPECT_GT(top[0], 240);
    EXPECT_LT(top[2], 15);
    EXPECT_LT(bottom[0], 15);
    EXPECT_GT(bottom[2], 240);
    EXPECT_EQ(top[3], 255);
}

TEST(Thumbnail, SmallImagesAreNotEnlargedAndPngsWork) {
    const Raster pixels = patternRaster(30, 20, 200);
    const auto thumb = thumbnail(test_support::makePng(test_support::rgbaPng(pixels)), 280);
    ASSERT_TRUE(thumb.has_value()) << thumb.error().description;
    EXPECT_EQ(thumb->w, 30);
    EXPECT_EQ(thumb->h, 20);
    // PNG is lossless and 30 x 20 is below the limit, so the bytes must match exactly.
    EXPECT_EQ(test_support::bytesOf(*thumb), test_support::bytesOf(pixels));
}

TEST(Thumbnail, RefusesWithTheTextsOfDecode) {
    const TempDir folder;
    const Raster pixels = patternRaster(24, 16);
    test_support::PngImage sixteen = test_support::rgbaPng(pixels);
    sixteen.bitDepth = 16;
    sixteen.rows.insert(sixteen.rows.end(), sixteen.rows.begin(), sixteen.rows.end());
    const Bytes jpeg = makeJpeg(pixels);
    struct Case {
        std::string name;
        // No value means that no file is written at all, which differs from an empty file.
        std::optional<Bytes> contents;
        std::string_view failure;
    };
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, failure_text::unreadableImage},
        {"empty file", Bytes{}, failure_text::unreadableImage},
        {"animated PNG", test_support::makeAnimatedPng({pixels, pixels}), failure_text::multiFrame},
        {"16-bit PNG", test_support::makePng(sixteen), failure_text::only8Bit},
        {"CMYK JPEG", makeJpeg(pixels, {.color = test_support::JpegColor::cmyk}), failure_text::rgbOrGrayRequired},
        {"truncated JPEG", test_support::truncatedCopy(jpeg, jpeg.size() - 40), failure_text::decodingFailed},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each case has its own file name, so the path of the case without contents does not exist
        // when it is read.
        const auto file = folder / ("case" + std::to_string(i));
        if (cases[i].contents) writeFile(file, *cases[i].contents);
        // A file that cannot be read gives no bytes, which decode as nothing at all.
        const auto thumb = thumbnail(test_support::fileBytes(file).value_or(Bytes{}), 280);
        ASSERT_FALSE(thumb.has_value());
        EXPECT_EQ(thumb.error().description, cases[i].failure);
        // The same file goes through the full decode, so the two routes cannot drift apart in the
        // texts they report.
        const auto decoded = decodeFile(file);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, cases[i].failure);
    }
}

}  // namespace
}  // namespace quorlin
