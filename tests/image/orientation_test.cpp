#include "image/orientation.hpp"

#include <gtest/gtest.h>

#include "support/raster_builders.hpp"

namespace quorlin {
namespace {

using test_support::bytesOf;
using test_support::patternRaster;

// The colour of pixel (x, y) of a Raster, as a 4-byte vector.
std::vector<std::uint8_t> pixelAt(const Raster& raster, std::int64_t x, std::int64_t y) {
    const auto* p = raster.pixels.data() + (y * raster.w + x) * 4;
    return {p, p + 4};
}

struct MoveCase {
    std::int64_t orientation;
    std::int64_t outW, outH;
    // Where input (x, y) of a 3 x 2 image lands.
    std::int64_t (*dx)(std::int64_t x, std::int64_t y);
    std::int64_t (*dy)(std::int64_t x, std::int64_t y);
};

TEST(Oriented, MovesEveryPixelOfAnAsymmetricImageAsTheTableSays) {
    constexpr std::int64_t w = 3, h = 2;
    const MoveCase cases[] = {
        {2, 3, 2, [](auto x, auto) { return w - 1 - x; }, [](auto, auto y) { return y; }},
        {3, 3, 2, [](auto x, auto) { return w - 1 - x; }, [](auto, auto y) { return h - 1 - y; }},
        {4, 3, 2, [](auto x, auto) { return x; }, [](auto, auto y) { return h - 1 - y; }},
        {5, 2, 3, [](auto, auto y) { return y; }, [](auto x, auto) { return x; }},
        {6, 2, 3, [](auto, auto y) { return h - 1 - y; }, [](auto x, auto) { return x; }},
        {7, 2, 3, [](auto, auto y) { return h - 1 - y; }, [](auto x, auto) { return w - 1 - x; }},
        {8, 2, 3, [](auto, auto y) { return y; }, [](auto x, auto) { return w - 1 - x; }},
    };
    const Raster input = patternRaster(w, h);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const Raster out = oriented(input, c.orientation);
        ASSERT_EQ(out.w, c.outW);
        ASSERT_EQ(out.h, c.outH);
        ASSERT_EQ(out.pixels.size(), input.pixels.size());
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                EXPECT_EQ(pixelAt(out, c.dx(x, y), c.dy(x, y)), pixelAt(input, x, y)) << x << "," << y;
            }
        }
    }
}

TEST(Oriented, NamedCornersLandWhereExpected) {
    const Raster input = patternRaster(3, 2);
    const Raster six = oriented(input, 6);
    EXPECT_EQ(pixelAt(six, 1, 0), pixelAt(input, 0, 0));  // top-left goes to top-right
    EXPECT_EQ(pixelAt(six, 0, 0), pixelAt(input, 0, 1));  // bottom-left goes to top-left
    EXPECT_EQ(pixelAt(oriented(input, 8), 0, 2), pixelAt(input, 0, 0));
    EXPECT_EQ(pixelAt(oriented(input, 3), 2, 1), pixelAt(input, 0, 0));
    EXPECT_EQ(pixelAt(oriented(input, 5), 0, 2), pixelAt(input, 2, 0));
}

// Where input (x, y) of a w x h image lands under each orientation.
std::pair<std::int64_t, std::int64_t> destination(std::int64_t orientation, std::int64_t x, std::int64_t y,
                                                  std::int64_t w, std::int64_t h) {
    switch (orientation) {
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {h - 1 - y, x};
        case 7: return {h - 1 - y, w - 1 - x};
        default: return {y, w - 1 - x};
    }
}

TEST(Oriented, ImagesSpanningSeveralTilesMoveEveryPixel) {
    constexpr std::int64_t w = 131, h = 67;
    const Raster input = patternRaster(w, h);
    for (std::int64_t orientation = 2; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const Raster out = oriented(input, orientation);
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                const auto [dx, dy] = destination(orientation, x, y, w, h);
                ASSERT_EQ(pixelAt(out, dx, dy), pixelAt(input, x, y)) << x << "," << y;
            }
        }
    }
}

TEST(Oriented, ValuesOutsideTwoToEightReturnTheInput) {
    const Raster input = patternRaster(3, 2);
    for (const std::int64_t orientation : {0, 1, 9, -1}) {
        SCOPED_TRACE(orientation);
        const Raster out = oriented(input, orientation);
        EXPECT_EQ(out.w, 3);
        EXPECT_EQ(out.h, 2);
        EXPECT_EQ(bytesOf(out), bytesOf(input));
    }
}

TEST(Oriented, InversePairsRestoreTheInput) {
    const Raster input = patternRaster(5, 3, 77);
    const std::pair<int, int> pairs[] = {{6, 8}, {8, 6}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {7, 7}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first);
        const Raster back = oriented(oriented(input, first), second);
        EXPECT_EQ(back.w, input.w);
        EXPECT_EQ(back.h, input.h);
        EXPECT_EQ(bytesOf(back), bytesOf(input));
    }
}

TEST(Oriented, KeepsTheColourSpace) {
    Raster input = patternRaster(2, 2);
    input.space = ColorSpace::withIccProfile({1, 2, 3});
    EXPECT_EQ(oriented(input, 6).space, input.space);
}

}  // namespace
}  // namespace quorlin

namespace quorlin {
namespace {

// Consuming the input: an upright raster keeps its very buffer; a turned one is copied and the
// source's pixels are released at once, so that a caller holding the moved-from raster does not
// keep a second full-size buffer alive.
TEST(Oriented, ConsumedInputIsReusedOrReleased) {
    for (const std::int64_t orientation : {1, 2, 6, 8}) {
        SCOPED_TRACE(orientation);
        const Raster input = test_support::patternRaster(37, 23);
        Raster consumed = input;
        const auto* buffer = consumed.pixels.data();
        const Raster result = oriented(std::move(consumed), orientation);
        EXPECT_EQ(test_support::bytesOf(result), test_support::bytesOf(oriented(input, orientation)));
        if (orientation == 1) {
            EXPECT_EQ(result.pixels.data(), buffer);
        } else {
            EXPECT_TRUE(consumed.pixels.empty());  // NOLINT(bugprone-use-after-move): checking the release
        }
    }
}

}  // namespace
TEST(PlaceOrientedRows, RowsPlacedInBandsOfAnySizeMakeTheTurnedImage) {
    // A decoder turns a few rows at a time as it reads them; put together in bands of any size,
    // in any order, they must be exactly the image oriented() turns.
    const Raster source = patternRaster(37, 23);
    for (std::int64_t orientation = 2; orientation <= 8; ++orientation) {
        const Raster expected = oriented(source, orientation);
        for (const std::int64_t band : {1, 3, 16, 23}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + ", bands of " + std::to_string(band));
            PixelBytes out(source.pixels.size(), 0);
            // The bands from the bottom up, as the second part of a decode may finish first.
            for (std::int64_t first = (source.h - 1) / band * band; first >= 0; first -= band) {
                const std::int64_t count = std::min(band, source.h - first);
                placeOrientedRows(source.pixels.data() + first * source.w * 4, first, count, source.w, source.h,
                                  orientation, out.data());
            }
            EXPECT_TRUE(out == expected.pixels);
        }
    }
}

}  // namespace quorlin
