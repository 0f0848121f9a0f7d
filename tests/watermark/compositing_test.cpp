/*
 * Checks how the watermark is sized, placed and blended, from the single steps up to the whole
 * operation. The layout tests compare markLayout with worked rectangles, then try odd sizes,
 * random input and huge dimensions and require a rectangle inside the photo. The blend tests pin
 * effectiveAlpha and blendPixel to exact bytes. The operation tests run the reference watermark,
 * which writes a full raster, and hold watermarkPatch and a pixel by pixel recomputation against
 * it. The random tests use fixed seeds, so a failure can be repeated with the same standard
 * library.
 */
#include "watermark/compositing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/raster_builders.hpp"
#include "support/whole_watermark.hpp"
#include "watermark/display_p3.hpp"
#include "watermark/logo.hpp"

namespace quorlin {
namespace {

using test_support::bytesOf;
using test_support::rasterOf;

std::string sizeName(std::int64_t w, std::int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

TEST(MarkLayout, Examples) {
    struct Case {
        std::int64_t W, H, lw, lh;
        WatermarkSettings settings;
        std::int64_t margin, maxW, maxH;
        Placement placement;
    };
    // In the first row the margin is 1.5 % of the shorter side (3000 gives 45), maxW is 14 % of
    // the width (560) and maxH is 12 % of the height (360). The 500 x 250 logo fills the width
    // limit at 560 x 280, and the bottom right corner puts it at x = 4000 - 45 - 560 = 3395 and y
    // = 3000 - 45 - 280 = 2675. In the second row the height decides: 360 / 400 = 0.9 turns 100 x
    // 400 into 90 x 360.
    const Case cases[] = {
        {4000, 3000, 500, 250, {Position::bottomRight, 14, 100}, 45, 560, 360, {3395, 2675, 560, 280}},
        {4000, 3000, 100, 400, {Position::bottomRight, 14, 100}, 45, 560, 360, {3865, 2595, 90, 360}},
        {3000, 4000, 500, 250, {Position::topLeft, 14, 100}, 45, 420, 480, {45, 45, 420, 210}},
        {640, 480, 300, 100, {Position::topRight, 14, 100}, 7, 90, 58, {543, 7, 90, 30}},
        {20, 10, 50, 50, {Position::topLeft, 14, 100}, 1, 3, 1, {1, 1, 1, 1}},
        // The smallest photo: every limit falls to 1 and the mark covers it.
        {1, 1, 500, 250, {Position::center, 14, 100}, 1, 1, 1, {0, 0, 1, 1}},
        // Scaled up: a tiny logo grows to the width limit.
        {1000, 1000, 10, 5, {Position::topLeft, 10, 100}, 15, 100, 120, {15, 15, 100, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sizeName(c.W, c.H) + " logo " + sizeName(c.lw, c.lh));
        const MarkLayout layout = markLayout(c.W, c.H, c.lw, c.lh, c.settings);
        EXPECT_EQ(layout.margin, c.margin);
        EXPECT_EQ(layout.maxW, c.maxW);
        EXPECT_EQ(layout.maxH, c.maxH);
        EXPECT_EQ(layout.placement, c.placement);
    }
}

// Sizes that make no sense as a percentage still have to give a usable mark. The logo is so flat
// that even at the widest mark, 3910, its height is about 39, far below the height limit of 360,
// so the placed width must equal maxW and shows the clamping directly.
TEST(MarkLayout, SizeOutsideTheWindowRange) {
    // 4000 x 3000 photo, 500 x 5 logo (the width limit decides), margin 45.
    struct Case {
        double size;
        std::int64_t maxW;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The upper bound is the photo width less a margin on both sides: 4000 - 2 * 45 = 3910. The
    // last two rows sit on either side of it: 97.75 % of 4000 is exactly 3910, while 97.7 % is
    // 3908 and is not clamped. The lower bound is 1, so zero and negative sizes still leave one
    // column.
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 120},  // counts as 3 %
        {inf, 120},                                       // non-finite sizes count as 3 % too
        {-inf, 120},
        {3.0, 120},
        {0.0, 1},
        {-5.0, 1},
        {0.0125, 1},  // 0.5 rounds away from zero
        {1e300, 3910},
        {-1e300, 1},
        {std::numeric_limits<double>::max(), 3910},  // W x S overflows to infinity: clamped by the margins
        {std::numeric_limits<double>::denorm_min(), 1},
        {97.75, 3910},
        {97.7, 3908},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const MarkLayout layout = markLayout(4000, 3000, 500, 5, {Position::bottomRight, c.size, 100});
        EXPECT_EQ(layout.margin, 45);
        EXPECT_EQ(layout.maxW, c.maxW);
        EXPECT_EQ(layout.placement.w, c.maxW);
        EXPECT_LE(layout.placement.x + layout.placement.w, 4000);
        EXPECT_LE(layout.placement.y + layout.placement.h, 3000);
    }
}

// Looks for a rectangle that leaves the photo or a limit that falls below 1, over 200000 random
// combinations of photo, logo, position and size. It checks bounds and not exact values, which the
// worked examples cover.
TEST(MarkLayout, AlwaysInsideThePhoto) {
    std::mt19937_64 random(20240611);
    const Position positions[] = {Position::topLeft, Position::topRight, Position::bottomLeft, Position::bottomRight,
                                  Position::center};
    // About one draw in ten takes its size from here, because the uniform range of -50 to 250
    // would not produce non-finite or extreme values.
    const double oddSizes[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e300, -1e300, 0.0, 1e-300};
    auto dimension = [&](std::int64_t limit) {
        // Log-uniform, so tiny photos and logos are as common as large ones.
        const double logLimit = std::log(static_cast<double>(limit));
        const double v = std::exp(std::uniform_real_distribution<double>(0.0, logLimit)(random));
        // Rounding in log and exp can land slightly above the limit, so the result is clamped to
        // keep dimensions within 1..limit.
        return std::clamp<std::int64_t>(std::llround(v), 1, limit);
    };
    for (int i = 0; i < 200000; ++i) {
        const std::int64_t W = dimension(20000), H = dimension(20000);
        const std::int64_t lw = dimension(20000), lh = dimension(20000);
        WatermarkSettings settings;
        settings.position = positions[random() % 5];
        settings.size = random() % 10 == 0 ? oddSizes[random() % std::size(oddSizes)]
                                           : std::uniform_real_distribution<double>(-50.0, 250.0)(random);
        const MarkLayout layout = markLayout(W, H, lw, lh, settings);
        const Placement& p = layout.placement;
        // A single plain condition instead of several EXPECT lines keeps the loop cheap, and the
        // message is built just for a failing case.
        if (p.w < 1 || p.h < 1 || p.w > W || p.h > H || p.x < 0 || p.y < 0 || p.x + p.w > W || p.y + p.h > H ||
            layout.margin < 1 || layout.maxW < 1 || layout.maxH < 1) {
            // FAIL returns from the test, so the first bad combination is reported with all its
            // inputs and the loop ends.
            FAIL() << "photo " << sizeName(W, H) << " logo " << sizeName(lw, lh) << " size " << settings.size
                   << " position " << positionLabel(settings.position) << " gives " << p.x << "," << p.y << " "
                   << sizeName(p.w, p.h);
        }
    }
}

TEST(MarkLayout, HugeDimensionsStayDefined) {
    // Far beyond any photo that fits in memory: every step must stay defined and inside.
    constexpr std::int64_t big = std::int64_t{1} << 40;
    // A quarter of the largest 64-bit value leaves room to add a few dimensions without overflow.
    // It is also far above 2^53, where a double no longer holds each integer exactly, so a result
    // that passes through floating point may come back rounded and still has to fit.
    constexpr std::int64_t biggest = std::numeric_limits<std::int64_t>::max() / 4;
    // Each entry is photo width, photo height, logo width, logo height. The mixed rows pair a
    // wide, flat photo with a tall, thin logo and the reverse, which drives the scale factors to
    // their extremes. A product of two sides such as 2^40 * 2^40 = 2^80 would not fit in 64 bits.
    const std::array<std::int64_t, 4> cases[] = {
        {big, big, 1, 1}, {big, 1, 1, big}, {1, big, big, 1}, {biggest, biggest, 3, 7}, {biggest, 2, biggest, 1},
    };
    for (const auto& c : cases) {
        for (const double size : {14.0, 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(sizeName(c[0], c[1]) + " logo " + sizeName(c[2], c[3]) + " size " + std::to_string(size));
            const MarkLayout layout = markLayout(c[0], c[1], c[2], c[3], {Position::center, size, 100});
            const Placement& p = layout.placement;
            EXPECT_GE(p.w, 1);
            EXPECT_GE(p.h, 1);
            EXPECT_GE(p.x, 0);
            EXPECT_GE(p.y, 0);
            // Compared by subtraction: with x not negative, c[0] - p.x cannot overflow, while a
            // wrong x or w added together could wrap around and pass.
            EXPECT_LE(p.w, c[0] - p.x);
            EXPECT_LE(p.h, c[1] - p.y);
        }
    }
}

TEST(Blend, Examples) {
    struct Case {
        std::string name;
        Rgba photo, mark;
        double opacity;
        // The alpha expected from effectiveAlpha, which is the mark's own alpha scaled by the
        // opacity and rounded to a byte.
        std::uint8_t a;
        Rgba expected;
    };
    // First row: A = 255 * 50 % = 127.5, rounded to 128, and red becomes (0 * 128 + 200 * 127) /
    // 255 = 99.6, so 100. In "both translucent" the photo's share is 128 * 55 / 255 = 27.6, which
    // gives alpha 200 + 27.6, so 228. Red is the mean weighted by these shares: (250 * 200 + 10 *
    // 27.6) / 227.6 = 220.9, so 221. Where A is 0 the photo pixel must come back untouched, its
    // alpha included.
    const Case cases[] = {
        {"half opacity rounds A up", {200, 100, 50, 255}, {0, 0, 255, 255}, 50, 128, {100, 50, 153, 255}},
        {"onto a transparent pixel", {9, 8, 7, 0}, {255, 255, 255, 128}, 100, 128, {255, 255, 255, 128}},
        {"both translucent", {10, 20, 30, 128}, {250, 0, 0, 200}, 100, 200, {221, 2, 4, 228}},
        {"A rounds down to 0", {10, 20, 30, 77}, {255, 255, 255, 1}, 10, 0, {10, 20, 30, 77}},
        {"A rounds up to 1", {10, 20, 30, 255}, {255, 255, 255, 5}, 10, 1, {11, 21, 31, 255}},
        {"opaque mark replaces", {1, 2, 3, 4}, {90, 80, 70, 255}, 100, 255, {90, 80, 70, 255}},
        {"opacity above 100 counts as 100", {10, 20, 30, 128}, {250, 0, 0, 200}, 250, 200, {221, 2, 4, 228}},
        {"opacity below 0 counts as 0", {10, 20, 30, 128}, {250, 0, 0, 200}, -40, 0, {10, 20, 30, 128}},
        {"NaN opacity counts as 100", {10, 20, 30, 128}, {250, 0, 0, 200}, std::numeric_limits<double>::quiet_NaN(), 200,
         {221, 2, 4, 228}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken from the function and not from the table, so the blend below runs on the same
        // value the real path would use.
        const std::uint8_t a = effectiveAlpha(c.mark[3], c.opacity);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(blendPixel(c.photo, c.mark, a), c.expected);
        // The same through the whole operation: a 1 x 1 photo takes a 1 x 1 mark, so the
        // resampler is the identity and only the exact arithmetic remains.
        const Raster photo = rasterOf(1, 1, {c.photo[0], c.photo[1], c.photo[2], c.photo[3]});
        const Raster logo = rasterOf(1, 1, {c.mark[0], c.mark[1], c.mark[2], c.mark[3]});
        const auto result = watermark(photo, logo, {Position::bottomRight, 14, c.opacity});
        ASSERT_TRUE(result.has_value());
        // On a 1 x 1 photo the limits and the position all collapse, so the mark covers the single
        // pixel although the margin is 1.
        EXPECT_EQ(result->placement, (Placement{0, 0, 1, 1}));
        EXPECT_EQ(bytesOf(result->raster), (std::vector<std::uint8_t>(c.expected.begin(), c.expected.end())));
    }
}

TEST(Blend, StaysInRangeAndIsExactForOpaquePhotos) {
    // Exhaustive over mark colour, A and photo colour for opaque photo pixels: the result is the
    // weighted mean rounded half up.
    for (unsigned a = 1; a < 256; ++a) {
        // The steps of 5 and 3 both divide 255, so the two ends of the range, 0 and 255, are among
        // the tested colours.
        for (unsigned m = 0; m < 256; m += 5) {
            for (unsigned p = 0; p < 256; p += 3) {
                // The mark's own alpha is passed as 0 while a carries the weight. The expected
                // mean can hold only if blendPixel weights by its third argument and does not read
                // the mark's alpha again.
                const Rgba out = blendPixel({static_cast<std::uint8_t>(p), 0, 0, 255}, {static_cast<std::uint8_t>(m), 0, 0, 0},
                                            static_cast<std::uint8_t>(a));
                // Adding 127 before dividing by 255 rounds to the nearest integer. A tie cannot
                // occur, since half of 255 is not whole. With m = 0, p = 198 and a = 128 the sum
                // is 198 * 127 = 25146, or 98.6, and (25146 + 127) / 255 gives 99.
                const unsigned mean = (m * a + p * (255 - a) + 127) / 255;
                ASSERT_EQ(out[0], mean) << m << " " << p << " " << a;
                // An opaque photo stays opaque whatever the weight, because a and the remaining
                // 255 - a add up to 255.
                ASSERT_EQ(out[3], 255);
            }
        }
    }
}

// Compares three routes to the same picture on random input: the reference raster, the patch laid
// over the photo, and a recomputation from the public steps. Small dimensions keep the full pixel
// comparison cheap and make marks that cover most of the photo common.
TEST(Watermark, SmallPhotosChangeOnlyThePlacement) {
    std::mt19937_64 random(99);
    const Position positions[] = {Position::topLeft, Position::topRight, Position::bottomLeft, Position::bottomRight,
                                  Position::center};
    auto randomRaster = [&](std::int64_t w, std::int64_t h) {
        Raster raster{w, h, PixelBytes(static_cast<std::size_t>(w * h * 4)), ColorSpace::sRGB()};
        // Alpha is random as well, so translucent and fully transparent pixels occur in both the
        // photo and the logo.
        for (auto& byte : raster.pixels) byte = static_cast<std::uint8_t>(random());
        return raster;
    };
    for (int i = 0; i < 300; ++i) {
        const std::int64_t W = 1 + static_cast<std::int64_t>(random() % 64), H = 1 + static_cast<std::int64_t>(random() % 64);
        const Raster photo = randomRaster(W, H);
        const Raster logo = randomRaster(1 + static_cast<std::int64_t>(random() % 40), 1 + static_cast<std::int64_t>(random() % 40));
        // Both ranges reach past 0 and 100 on purpose, so the clamping of size and opacity has to
        // agree between the routes too.
        const WatermarkSettings settings{positions[random() % 5], std::uniform_real_distribution<double>(-10, 150)(random),
                                         std::uniform_real_distribution<double>(-20, 120)(random)};
        SCOPED_TRACE(sizeName(W, H) + " logo " + sizeName(logo.w, logo.h) + " size " + std::to_string(settings.size) +
                     " opacity " + std::to_string(settings.opacity));
        const auto result = watermark(photo, logo, settings);
        ASSERT_TRUE(result.has_value());
        const Placement p = result->placement;
        // The patch form covers the rectangle and lays over the photo as the full result.
        const auto patch = watermarkPatch(photo, logo, settings);
        ASSERT_TRUE(patch.has_value());
        ASSERT_EQ(patch->placement, p);
        // The patch carries its own rectangle besides the placement, and the two must not drift
        // apart: patched() is handed the patch alone.
        ASSERT_EQ((Placement{patch->patch.x, patch->patch.y, patch->patch.w, patch->patch.h}), p);
        ASSERT_EQ(test_support::patched(photo, patch->patch).pixels, result->raster.pixels);
        ASSERT_EQ(p, markLayout(W, H, logo.w, logo.h, settings).placement);
        ASSERT_EQ(result->raster.w, W);
        ASSERT_EQ(result->raster.h, H);
        ASSERT_EQ(result->raster.space, photo.space);
        ASSERT_EQ(result->raster.pixels.size(), photo.pixels.size());
        // Resampled here a second time, with the size from the result, to have the mark's pixels
        // for the recomputation below.
        const auto mark = resizedLogo(logo, p.w, p.h, photo.space);
        ASSERT_TRUE(mark.has_value());
        for (std::int64_t y = 0; y < H; ++y) {
            for (std::int64_t x = 0; x < W; ++x) {
                const std::uint8_t* in = photo.pixels.data() + (y * W + x) * 4;
                const std::uint8_t* out = result->raster.pixels.data() + (y * W + x) * 4;
                Rgba expected{in[0], in[1], in[2], in[3]};
                // Outside the rectangle the expected value stays the input pixel, which is how the
                // test proves that nothing else changed.
                if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h) {
                    // The mark has its own origin, so photo coordinates are shifted first: with
                    // the mark placed at 3,2 the photo pixel 5,4 reads column 2, row 2 of the
                    // mark.
                    const std::uint8_t* m = mark->pixels.data() + ((y - p.y) * p.w + (x - p.x)) * 4;
                    expected = blendPixel(expected, {m[0], m[1], m[2], m[3]}, effectiveAlpha(m[3], settings.opacity));
                }
                ASSERT_EQ((Rgba{out[0], out[1], out[2], out[3]}), expected) << "at " << x << "," << y;
            }
        }
    }
}

TEST(Watermark, PlacementAndRvalueOverload) {
    const Raster photo = test_support::patternRaster(640, 480);
    Raster logo = test_support::patternRaster(300, 100, 200);
    const Raster photoBefore = photo, logoBefore = logo;
    // The const photo selects the copying overload, so photo and logo are compared with their
    // saved copies afterwards.
    const auto result = watermark(photo, logo, {Position::topRight, 14, 80});
    ASSERT_TRUE(result.has_value());
    // The margin is 7 and the mark 90 x 30, hence x = 640 - 7 - 90 = 543.
    EXPECT_EQ(result->placement, (Placement{543, 7, 90, 30}));
    EXPECT_EQ(photo.pixels, photoBefore.pixels);
    EXPECT_EQ(logo.pixels, logoBefore.pixels);
    // Guards the checks above: an operation that did nothing would also leave the inputs
    // unchanged.
    EXPECT_NE(result->raster.pixels, photo.pixels);
    Raster moved = photo;
    // The rvalue overload blends into the buffer it is given, and must end with the same bytes as
    // the copy.
    const auto fromMoved = watermark(std::move(moved), logo, {Position::topRight, 14, 80});
    ASSERT_TRUE(fromMoved.has_value());
    EXPECT_EQ(fromMoved->placement, result->placement);
    EXPECT_EQ(fromMoved->raster.pixels, result->raster.pixels);
}

TEST(Watermark, Failures) {
    const Raster photo = test_support::patternRaster(8, 8);
    const Raster logo = test_support::patternRaster(3, 3);
    Raster unreadablePhotoSpace = photo;
    // Three bytes cannot be an ICC profile. The raster itself is well formed, so this case passes
    // the first check and fails later, in resizedLogo, which explains its different text.
    unreadablePhotoSpace.space = ColorSpace::withIccProfile({1, 2, 3});
    struct Case {
        std::string name;
        Raster photo, logo;
        std::string_view text;
    };
    // The malformed rows have a byte count that does not match w * h * 4: 8 x 8 needs 256 bytes
    // and has 10, 3 x 3 needs 36 and has 35.
    const Case cases[] = {
        {"malformed photo", Raster{8, 8, PixelBytes(10), ColorSpace::sRGB()}, logo, failure_text::couldNotCreateImage},
        {"empty photo", Raster{0, 0, {}, ColorSpace::sRGB()}, logo, failure_text::couldNotCreateImage},
        {"malformed logo", photo, Raster{3, 3, PixelBytes(35), ColorSpace::sRGB()}, failure_text::couldNotCreateImage},
        {"empty logo", photo, Raster{0, 3, {}, ColorSpace::sRGB()}, failure_text::couldNotCreateImage},
        {"photo space cannot be drawn into", unreadablePhotoSpace, logo, failure_text::cannotResizeLogo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = watermark(c.photo, c.logo, WatermarkSettings{});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().description, c.text);
        Raster moved = c.photo;
        const auto fromMoved = watermark(std::move(moved), c.logo, WatermarkSettings{});
        ASSERT_FALSE(fromMoved.has_value());
        // Reading moved is fine here: std::move is just a cast, and the overload takes the raster
        // over only when it succeeds. A failed call has to leave the caller's photo intact.
        EXPECT_EQ(moved.pixels, c.photo.pixels);
        const auto patch = watermarkPatch(c.photo, c.logo, WatermarkSettings{});
        ASSERT_FALSE(patch.has_value());
        EXPECT_EQ(patch.error().description, c.text);
    }
}

TEST(Watermark, ConvertsTheLogoIntoThePhotoSpace) {
    const auto profile = test_support::displayP3Profile();
    // displayP3Profile returns no bytes when the profile cannot be saved, and the conversions
    // below would then fail for a misleading reason.
    ASSERT_FALSE(profile.empty());
    const ColorSpace p3 = ColorSpace::withIccProfile(profile);
    // Colours inside the sRGB gamut, so the expected value is the plain matrix conversion: 0.5
    // for rounding plus one level for lcms2's 16-bit interpolation and its D50 round trip.
    const std::array<std::uint8_t, 3> colours[] = {{200, 150, 100}, {128, 128, 128}, {90, 160, 200}, {230, 60, 70}};
    for (const auto& colour : colours) {
        SCOPED_TRACE(std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," + std::to_string(colour[2]));
        const auto expected = test_support::p3ToSrgb(colour);
        // A colour outside sRGB shows up as a value below 0 or above 255, because the model does
        // not clip. The real conversion cannot store such a value in a byte, so the comparison
        // would mean nothing.
        for (const double e : expected) ASSERT_TRUE(e >= 0.0 && e <= 255.0) << "test colour outside sRGB";
        const Raster logo = rasterOf(1, 1, {colour[0], colour[1], colour[2], 255}, p3);
        // Black and opaque, so a mark that did not fully replace the pixel would come out darker
        // than expected.
        const Raster photo = rasterOf(1, 1, {0, 0, 0, 255});
        const auto result = watermark(photo, logo, WatermarkSettings{});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->raster.space, photo.space);
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(result->raster.pixels[c], expected[c], 1.5) << c;
        EXPECT_EQ(result->raster.pixels[3], 255);
        // And a photo in the logo's own space takes the colour bytes unchanged.
        const Raster p3Photo = rasterOf(1, 1, {0, 0, 0, 255}, p3);
        // Compared exactly and without a tolerance: with equal spaces no colour conversion may
        // touch the bytes.
        const auto same = watermark(p3Photo, logo, WatermarkSettings{});
        ASSERT_TRUE(same.has_value());
        EXPECT_EQ(same->raster.space, p3);
        EXPECT_EQ(bytesOf(same->raster), (std::vector<std::uint8_t>{colour[0], colour[1], colour[2], 255}));
    }
}

}  // namespace
}  // namespace quorlin
