/*
 * Encodes known RGBA pixels as WebP in memory, decodes them with decodeBytes and checks the
 * outcome. The small wrappers build the input, either a plain still, a still with ICC and EXIF
 * chunks, or an animation made of encoded stills. Successful decodes are compared on pixels and,
 * where it matters, on size, colour space, profile or orientation; failed ones on the error's
 * description. Tests assert has_value() before they read the result or the error.
 */
#include <gtest/gtest.h>
#include <lcms2.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/decode.hpp"
#include "support/codec_writers.hpp"
#include "support/decode_checks.hpp"

namespace quorlin {
namespace {

using test_support::Bytes;
using test_support::displayProfile;
using test_support::expectSurvivesPng;
using test_support::pixelsOf;

Bytes encode(int w, int h, const Bytes& rgba, bool lossless) { return test_support::encodeWebp(w, h, rgba, lossless); }
Bytes withChunks(const Bytes& image, const Bytes& icc, const Bytes& exif) {
    return test_support::webpWithChunks(image, icc, exif);
}
Bytes animation(const std::vector<Bytes>& frames) { return test_support::webpAnimation(frames); }

// A little-endian EXIF block (TIFF header, IFD0 with the orientation tag only).
Bytes exifWithOrientation(std::uint8_t orientation) {
    // The header's 8 is the offset of IFD0, which starts right after it. The entry is tag 0x0112,
    // type 3 (a 16-bit value), count 1, then the value padded to four bytes. The last four zeros
    // say that no further directory follows. Multi-byte numbers are low byte first.
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0};
}

// A 3 x 2 image where every pixel differs; transparent and half-transparent pixels keep colour.
Bytes samplePixels() {
    // The fifth pixel, 200, 150, 100 with alpha 1, would expose premultiplying: 200 * 1 / 255
    // rounds to 1, from which 200 cannot be restored.
    return {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255, 200, 150, 100, 1, 7, 7, 7, 255};
}

TEST(WebpDecode, LosslessKeepsStraightRgbaExactly) {
    for (const bool opaque : {false, true}) {
        SCOPED_TRACE(opaque);
        Bytes pixels = samplePixels();
        if (opaque) {
            // Alpha is the fourth byte of each pixel, so the indexes are 3, 7, 11 and so on.
            for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
        }
        const auto decoded = decodeBytes(encode(3, 2, pixels, true));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        EXPECT_EQ(decoded->raster.w, 3);
        EXPECT_EQ(decoded->raster.h, 2);
        EXPECT_EQ(pixelsOf(*decoded), pixels);
        EXPECT_TRUE(decoded->raster.space.isSRGB());
        EXPECT_EQ(decoded->orientation, 1);
    }
}

TEST(WebpDecode, LossyWithoutAlphaIsOpaque) {
    constexpr int w = 16, h = 16;
    Bytes pixels;
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {40, 160, 220, 255});
    const auto decoded = decodeBytes(encode(w, h, pixels, false));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    // Must hold before the loop below reads through a raw pointer: 16 * 16 * 4 = 1024 bytes.
    ASSERT_EQ(decoded->raster.pixels.size(), std::size_t{w * h * 4});
    for (int i = 0; i < w * h; ++i) {
        const auto* p = decoded->raster.pixels.data() + i * 4;
        // Lossy coding may shift colours slightly, hence the margin of 4; alpha has to be exactly
        // 255.
        EXPECT_NEAR(p[0], 40, 4);
        EXPECT_NEAR(p[1], 160, 4);
        EXPECT_NEAR(p[2], 220, 4);
        EXPECT_EQ(p[3], 255);
    }
}

TEST(WebpDecode, ProfileAndExifOrientationAreReported) {
    const Bytes profile = displayProfile();
    const auto exif = exifWithOrientation(6);
    const auto still = encode(3, 2, samplePixels(), true);
    const auto decoded = decodeBytes(withChunks(still, profile, exif));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    const auto kept = decoded->raster.space.iccProfile();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
    EXPECT_EQ(decoded->orientation, 6);
    // The orientation is reported, not applied: the pixels stay in stored order although 6 asks
    // for a quarter turn.
    EXPECT_EQ(pixelsOf(*decoded), samplePixels());
}

TEST(WebpDecode, AnimationsCountTheirFrames) {
    Bytes red, blue;
    // The comma joins both inserts into one loop body, giving each image the four pixels of a 2 x
    // 2 frame.
    for (int i = 0; i < 4; ++i) red.insert(red.end(), {255, 0, 0, 255}), blue.insert(blue.end(), {0, 0, 255, 255});
    const auto redFrame = encode(2, 2, red, true);
    const auto blueFrame = encode(2, 2, blue, true);

    const auto twoFrames = decodeBytes(animation({redFrame, blueFrame}));
    ASSERT_FALSE(twoFrames.has_value());
    EXPECT_EQ(twoFrames.error().description, failure_text::multiFrame);

    // The number of frames decides, not the container: an animation with a single frame decodes
    // like a still.
    const auto oneFrame = decodeBytes(animation({blueFrame}));
    ASSERT_TRUE(oneFrame.has_value()) << oneFrame.error().description;
    EXPECT_EQ(pixelsOf(*oneFrame), blue);
}

TEST(WebpDecode, TruncatedFilesFail) {
    std::vector<std::uint8_t> pixels;
    // Red and green wrap at 256, while blue climbs to 4095 >> 4 = 255, so the image is varied
    // rather than flat.
    for (int i = 0; i < 64 * 64; ++i) {
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                                     static_cast<std::uint8_t>(i >> 4), 255});
    }
    for (const bool lossless : {true, false}) {
        const auto whole = encode(64, 64, pixels, lossless);
        // Cuts off the last byte, half the file, or all but the first 40 bytes. The encoded file
        // must be longer than 40 bytes, or the copy below would run past its end.
        for (const std::size_t kept : {whole.size() - 1, whole.size() / 2, std::size_t{40}}) {
            SCOPED_TRACE(::testing::Message() << "lossless " << lossless << ", kept " << kept);
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept));
            const auto decoded = decodeBytes(cut);
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().description, failure_text::decodingFailed);
        }
    }
}

TEST(WebpDecode, OpaqueImagesSurvivePng) {
    Bytes opaque = samplePixels();
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    expectSurvivesPng(withChunks(encode(3, 2, opaque, true), displayProfile(), {}));
    Bytes gradient;
    for (int i = 0; i < 32 * 32; ++i) {
        // Column and row each run from 0 to 31, so the largest value is 31 * 8 = 248 and fits a
        // byte. For i = 33 both are 1, which gives 8, 8, 90.
        gradient.insert(gradient.end(), {static_cast<std::uint8_t>(i % 32 * 8), static_cast<std::uint8_t>(i / 32 * 8), 90, 255});
    }
    // Lossy: the first decode is what the PNG must keep.
    expectSurvivesPng(encode(32, 32, gradient, false));
}

}  // namespace
}  // namespace quorlin
