#include "image/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quorlin {
namespace {

std::string sizeName(std::int64_t w, std::int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

PixelBytes filled(std::int64_t w, std::int64_t h, std::array<std::uint8_t, 4> pixel) {
    PixelBytes bytes(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = pixel[i % 4];
    return bytes;
}

TEST(Resample, FineDetailReducesToUniformGrey) {
    // Opaque 1-pixel black and white stripes (and checkerboards) reduced by about 66.7: each
    // output sample is a weighted sum over some 400 source samples. The pattern's frequency, half
    // the source sampling rate, lies 33 times above the target's Nyquist frequency, where the
    // stretched Lanczos-3 kernel (continuous with a continuous slope, so its spectrum falls off
    // as f^-3) passes practically nothing: a window lying wholly inside the image gives 127.5 to
    // far below one level. The 20-bit weights (each rounded by at most half a unit, the residue
    // taken by one tap) move that by at most 400 * 2^-20 * 255 ~= 0.1, and the final rounding
    // gives 127 or 128. A window cut by the image edge (the first and last three samples of a
    // reduced direction) starts abruptly and leaves about half of its first tap unpaired; at
    // least half the kernel remains, about 33 samples of weight at most 1, so a tap is at most
    // 1/33 of the total: at most 255 / 66 ~= 3.9 levels more, 123..132. Point sampling or a
    // kernel of fixed width would give values near 0 or 255.
    struct Case {
        std::string name;
        std::int64_t w, h, targetW, targetH;
        bool checkerboard;
    };
    const Case cases[] = {
        {"stripes", 4000, 3, 60, 3, false},
        {"checkerboard", 4000, 600, 60, 10, true},
        {"checkerboard, tall", 600, 4000, 10, 60, true},
    };
    auto interior = [](std::int64_t i, std::int64_t size, std::int64_t target) {
        return size == target || (i >= 3 && i < target - 3);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixelBytes source(static_cast<std::size_t>(c.w * c.h * 4));
        for (std::int64_t y = 0; y < c.h; ++y) {
            for (std::int64_t x = 0; x < c.w; ++x) {
                const bool white = ((x + (c.checkerboard ? y : 0)) & 1) != 0;
                std::uint8_t* p = source.data() + (y * c.w + x) * 4;
                p[0] = p[1] = p[2] = white ? 255 : 0;
                p[3] = 255;
            }
        }
        const PixelBytes out = resamplePremultiplied(source.data(), c.w, c.h, c.targetW, c.targetH);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(c.targetW * c.targetH * 4));
        int interiorSamples = 0;
        for (std::int64_t y = 0; y < c.targetH; ++y) {
            for (std::int64_t x = 0; x < c.targetW; ++x) {
                const std::uint8_t* p = out.data() + (y * c.targetW + x) * 4;
                const bool inside = interior(x, c.w, c.targetW) && interior(y, c.h, c.targetH);
                interiorSamples += inside;
                const int low = inside ? 127 : 123, high = inside ? 128 : 132;
                for (int ch = 0; ch < 3; ++ch) {
                    ASSERT_GE(p[ch], low) << "at " << x << "," << y;
                    ASSERT_LE(p[ch], high) << "at " << x << "," << y;
                }
                ASSERT_EQ(p[3], 255);
            }
        }
        EXPECT_GT(interiorSamples, 0);
    }
}

TEST(Resample, ConstantStaysConstant) {
    const std::array<std::uint8_t, 4> colours[] = {{60, 40, 20, 100}, {255, 255, 255, 255}, {0, 0, 0, 0}, {3, 200, 17, 255}};
    const std::array<std::int64_t, 4> sizes[] = {
        {1, 1, 9, 7}, {40, 30, 7, 3}, {7, 3, 40, 30}, {13, 200, 13, 1}, {200, 13, 1, 13}, {5, 5, 6, 4}, {999, 2, 17, 3},
    };
    for (const auto& colour : colours) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(sizeName(s[0], s[1]) + " -> " + sizeName(s[2], s[3]) + " alpha " + std::to_string(colour[3]));
            const PixelBytes source = filled(s[0], s[1], colour);
            EXPECT_EQ(resamplePremultiplied(source.data(), s[0], s[1], s[2], s[3]), filled(s[2], s[3], colour));
        }
    }
}

TEST(Resample, IdentitySizeReturnsTheInput) {
    std::mt19937_64 random(5);
    PixelBytes source(23 * 17 * 4);
    for (auto& b : source) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(resamplePremultiplied(source.data(), 23, 17, 23, 17), source);
}

TEST(Resample, OutputIsValidPremultipliedAtEveryScale) {
    // Hard random edges make the negative lobes overshoot; the output must still have every
    // colour within 0..alpha, and one pass on its own must also keep it.
    std::mt19937_64 random(17);
    for (int round = 0; round < 40; ++round) {
        const std::int64_t w = 1 + static_cast<std::int64_t>(random() % 50), h = 1 + static_cast<std::int64_t>(random() % 50);
        const std::int64_t tw = 1 + static_cast<std::int64_t>(random() % 80), th = 1 + static_cast<std::int64_t>(random() % 80);
        SCOPED_TRACE(sizeName(w, h) + " -> " + sizeName(tw, th));
        PixelBytes source(static_cast<std::size_t>(w * h * 4));
        for (std::size_t i = 0; i < source.size(); i += 4) {
            const auto a = static_cast<std::uint8_t>(random() % 2 ? 255 : random() % 3 ? 0 : random() % 256);
            source[i + 3] = a;
            for (std::size_t c = 0; c < 3; ++c) source[i + c] = static_cast<std::uint8_t>(a == 0 ? 0 : random() % (a + 1u));
        }
        for (const auto& [ow, oh] : {std::pair{tw, th}, std::pair{tw, h}, std::pair{w, th}}) {
            const PixelBytes out = resamplePremultiplied(source.data(), w, h, ow, oh);
            ASSERT_EQ(out.size(), static_cast<std::size_t>(ow * oh * 4));
            for (std::size_t i = 0; i < out.size(); i += 4) {
                ASSERT_LE(out[i], out[i + 3]);
                ASSERT_LE(out[i + 1], out[i + 3]);
                ASSERT_LE(out[i + 2], out[i + 3]);
            }
        }
    }
}

TEST(Resample, EnlargementInterpolatesBetweenSamples) {
    // A two-sample ramp 0 -> 200 enlarged to 8: the ends keep the edge values' side, the middle
    // lies between them and rises from left to right through the centre.
    const PixelBytes source = {0, 0, 0, 255, 200, 200, 200, 255};
    const PixelBytes out = resamplePremultiplied(source.data(), 2, 1, 8, 1);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_LT(out[0], 20);
    EXPECT_GT(out[28], 180);
    for (std::size_t x = 2; x < 6; ++x) EXPECT_LT(out[x * 4], out[(x + 1) * 4]) << x;
}

}  // namespace
}  // namespace quorlin

namespace quorlin {
namespace {

// A 5 x 3 image in 2 x 2 boxes: a full box, boxes cut by the right and bottom edges, and the
// corner box of one pixel; each output is the rounded mean of the pixels its box holds.
TEST(ShrinkByBoxes, AveragesEachBoxIncludingTheCutOnesAtTheEdges) {
    PixelBytes source(5 * 3 * 4);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const std::size_t pixel = i / 4;
        source[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : pixel * 10 + i % 4);
    }
    const PixelBytes out = shrinkByBoxes(source.data(), 5, 3, 2);
    ASSERT_EQ(out.size(), std::size_t{3 * 2 * 4});
    // Red channel: pixel p has red p * 10. Box (0,0) holds pixels 0, 1, 5, 6: mean 30.
    const std::uint8_t expectedRed[] = {30, 50, 65, 105, 125, 140};
    for (std::size_t p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(out[p * 4], expectedRed[p]);
        EXPECT_EQ(out[p * 4 + 1], expectedRed[p] + 1);
        EXPECT_EQ(out[p * 4 + 3], 255);
    }
    // A factor of one copies; a constant image stays constant at any factor.
    EXPECT_EQ(shrinkByBoxes(source.data(), 5, 3, 1), source);
    const PixelBytes grey(17 * 9 * 4, 77);
    for (const std::int64_t factor : {2, 3, 8, 20}) {
        const PixelBytes shrunk = shrinkByBoxes(grey.data(), 17, 9, factor);
        EXPECT_EQ(shrunk.size(), static_cast<std::size_t>((17 + factor - 1) / factor * ((9 + factor - 1) / factor) * 4));
        EXPECT_TRUE(std::ranges::all_of(shrunk, [](std::uint8_t b) { return b == 77; })) << factor;
    }
}

}  // namespace
// Valid premultiplied noise (every colour byte within its alpha), the same on every run.
PixelBytes noise(std::int64_t w, std::int64_t h) {
    std::mt19937 random(7);
    PixelBytes bytes(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto alpha = static_cast<std::uint8_t>(random() % 256);
        bytes[i + 3] = alpha;
        for (std::size_t c = 0; c < 3; ++c) bytes[i + c] = static_cast<std::uint8_t>(random() % (alpha + 1u));
    }
    return bytes;
}

TEST(Resample, LargePassesGiveTheRowsAndColumnsOfSmallOnes) {
    // A pass over many samples runs in two halves side by side; each output row of a horizontal
    // pass (and column of a vertical one) must still be exactly what that row (column) alone, far
    // below the size at which a pass splits, resamples to.
    constexpr std::int64_t w = 700, h = 600;
    const PixelBytes source = noise(w, h);
    for (const std::int64_t targetW : {1500, 310}) {
        SCOPED_TRACE("rows to width " + std::to_string(targetW));
        const PixelBytes whole = resamplePremultiplied(source.data(), w, h, targetW, h);
        for (std::int64_t y = 0; y < h; ++y) {
            const PixelBytes row = resamplePremultiplied(source.data() + y * w * 4, w, 1, targetW, 1);
            ASSERT_TRUE(std::equal(row.begin(), row.end(), whole.begin() + y * targetW * 4)) << "row " << y;
        }
    }
    for (const std::int64_t targetH : {1300, 250}) {
        SCOPED_TRACE("columns to height " + std::to_string(targetH));
        const PixelBytes whole = resamplePremultiplied(source.data(), w, h, w, targetH);
        PixelBytes column(static_cast<std::size_t>(h * 4));
        for (std::int64_t x = 0; x < w; ++x) {
            for (std::int64_t y = 0; y < h; ++y) std::copy_n(source.data() + (y * w + x) * 4, 4, column.data() + y * 4);
            const PixelBytes alone = resamplePremultiplied(column.data(), 1, h, 1, targetH);
            for (std::int64_t y = 0; y < targetH; ++y) {
                const auto sample = alone.begin() + y * 4;
                ASSERT_TRUE(std::equal(sample, sample + 4, whole.begin() + (y * w + x) * 4))
                    << "column " << x << ", row " << y;
            }
        }
    }
}

}  // namespace quorlin
