#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/decode.hpp"
#include "support/codec_writers.hpp"
#include "support/decode_checks.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"

// The case tables name only the fields of a page that differ from its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// x265 keeps some encoder allocations until the process ends; they are neither ours nor libheif's.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace quorlin {
namespace {

using test_support::Bytes;
using test_support::pixelsOf;
using test_support::truncatedCopy;

constexpr std::int64_t width = 48;
constexpr std::int64_t height = 32;

// A smooth opaque picture whose samples all lie between 82 and 175: far from 0 and 255, so that a
// pixel holding the pool's poison pattern (or another picture's bytes) cannot pass for it even
// through lossy coding. `seed` (0 to 16) shifts it.
Raster picture(int seed) {
    Raster raster{width, height, PixelBytes(static_cast<std::size_t>(width * height * 4)), ColorSpace::sRGB()};
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            auto* p = raster.pixels.data() + (y * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(96 + x + seed);
            p[1] = static_cast<std::uint8_t>(96 + y * 2 + seed);
            p[2] = static_cast<std::uint8_t>(150 - (x + y) / 2 - seed);
            p[3] = 255;
        }
    }
    return raster;
}

Bytes rgbSamples(const Raster& raster) {
    Bytes out;
    for (std::size_t i = 0; i < raster.pixels.size(); i += 4) {
        out.insert(out.end(), {raster.pixels[i], raster.pixels[i + 1], raster.pixels[i + 2]});
    }
    return out;
}

Bytes lzwTiff(const Raster& raster) {
    return test_support::writeTiff(test_support::TiffPage{.width = width,
                                                .height = height,
                                                .compression = COMPRESSION_LZW,
                                                .data = rgbSamples(raster),
                                                .rowsPerStrip = 8});
}

// The picture as LZW strips, the last of them overwritten with bytes that are no LZW code.
Bytes lzwTiffWithADamagedStrip(const Raster& raster) {
    auto strips = test_support::tiffCodedStrips(lzwTiff(raster));
    std::fill(strips.back().begin(), strips.back().end(), 0xFF);
    return test_support::writeTiff(test_support::TiffPage{.width = width,
                                                .height = height,
                                                .compression = COMPRESSION_LZW,
                                                .rowsPerStrip = 8,
                                                .codedStrips = strips});
}

// A JPEG-compressed TIFF whose one strip holds the JPEG as it is; the tags declare the whole
// picture however many rows the JPEG has.
Bytes jpegTiff(const Bytes& jpeg) {
    return test_support::writeTiff(test_support::TiffPage{.width = width,
                                                .height = height,
                                                .photometric = PHOTOMETRIC_YCBCR,
                                                .compression = COMPRESSION_JPEG,
                                                .rowsPerStrip = height,
                                                .codedStrips = {jpeg}});
}

Raster topHalf(const Raster& raster) {
    const auto half = static_cast<std::size_t>(width * height / 2 * 4);
    return Raster{width, height / 2, PixelBytes(raster.pixels.begin(), raster.pixels.begin() + static_cast<std::ptrdiff_t>(half)),
                  raster.space};
}

// A 24-bit BMP: rows bottom-up, B, G, R (48 * 3 bytes need no padding).
Bytes bmp(const Raster& raster) {
    Bytes data;
    for (std::int64_t y = height - 1; y >= 0; --y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const auto* p = raster.pixels.data() + (y * width + x) * 4;
            data.insert(data.end(), {p[2], p[1], p[0]});
        }
    }
    return test_support::buildBmp({.width = width, .height = height, .data = data});
}

// A GIF of four colours from the picture's range, and the RGBA it holds.
const std::vector<GifColorType> gifColours{{100, 120, 140}, {150, 110, 90}, {90, 160, 130}, {170, 170, 100}};

Bytes gif(int seed) {
    test_support::GifFrame frame{.width = width, .height = height};
    for (std::int64_t i = 0; i < width * height; ++i) frame.indices.push_back(static_cast<std::uint8_t>((i / 5 + seed) % 4));
    return test_support::writeGif(width, height, gifColours, {frame});
}

Bytes gifPixels(int seed) {
    Bytes out;
    for (std::int64_t i = 0; i < width * height; ++i) {
        const auto& c = gifColours[static_cast<std::size_t>((i / 5 + seed) % 4)];
        out.insert(out.end(), {c.Red, c.Green, c.Blue, 255});
    }
    return out;
}

std::optional<Bytes> heif(const Raster& raster) {
    if (!test_support::hevcEncoderAvailable()) return std::nullopt;
    test_support::HeifPicture heifPicture{.w = width, .h = height, .fill = [&](std::uint8_t* plane, int stride) {
                                         for (std::int64_t y = 0; y < height; ++y) {
                                             for (std::int64_t x = 0; x < width; ++x) {
                                                 const auto* p = raster.pixels.data() + (y * width + x) * 4;
                                                 std::copy(p, p + 3, plane + y * stride + x * 3);
                                             }
                                         }
                                     }};
    return test_support::encodeHeif({heifPicture});
}

int largestDifference(const Bytes& a, const Bytes& b) {
    int largest = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

struct CodecCase {
    std::string name;
    Bytes good;
    Bytes damaged;  // as large a picture as `good`, fails part way through its pixels
    Bytes expected;  // RGBA that `good` holds
    int tolerance;  // per sample, for lossy coding
};

// A damaged file fails after its codec has written part of its pixels; a good file of the same
// size decoded next comes out exactly as when it is decoded on its own, and as its picture: no
// pixel of the damaged file, nor of memory reused after it, reaches it.
TEST(DecodeAfterFailure, AGoodFileAfterADamagedOneDecodesAsOnItsOwn) {
    const Raster good = picture(0);
    const Raster other = picture(16);
    const Bytes goodJpeg = test_support::makeJpeg(good);
    const Bytes otherJpeg = test_support::makeJpeg(other);
    const Bytes goodPng = test_support::makePng(test_support::rgbaPng(good));
    const Bytes otherPng = test_support::makePng(test_support::rgbaPng(other));
    const Bytes goodWebp = test_support::encodeWebp(width, height, test_support::bytesOf(good), true);
    const Bytes otherWebp = test_support::encodeWebp(width, height, test_support::bytesOf(other), true);
    const Bytes otherBmp = bmp(other);
    const Bytes otherGif = gif(1);

    std::vector<CodecCase> cases = {
        {"JPEG", goodJpeg, truncatedCopy(otherJpeg, otherJpeg.size() * 3 / 4), test_support::bytesOf(good), 12},
        {"PNG", goodPng, truncatedCopy(otherPng, otherPng.size() * 3 / 4), test_support::bytesOf(good), 0},
        {"TIFF, a damaged LZW strip", lzwTiff(good), lzwTiffWithADamagedStrip(other), test_support::bytesOf(good), 0},
        {"TIFF, a JPEG strip of half the rows", jpegTiff(goodJpeg), jpegTiff(test_support::makeJpeg(topHalf(other))),
         test_support::bytesOf(good), 12},
        {"WebP", goodWebp, truncatedCopy(otherWebp, otherWebp.size() * 3 / 4), test_support::bytesOf(good), 0},
        {"BMP", bmp(good), truncatedCopy(otherBmp, otherBmp.size() - width * 3), test_support::bytesOf(good), 0},
        {"GIF", gif(0), truncatedCopy(otherGif, otherGif.size() / 2), gifPixels(0), 0},
    };
    // HEIF where libheif can encode it, as in the HEIF tests.
    const auto goodHeif = heif(good);
    const auto otherHeif = heif(other);
    if (goodHeif && otherHeif) {
        cases.push_back({"HEIF", *goodHeif, truncatedCopy(*otherHeif, otherHeif->size() - 40), test_support::bytesOf(good), 12});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto alone = decodeBytes(c.good);
        ASSERT_TRUE(alone.has_value()) << alone.error().description;
        ASSERT_EQ(alone->raster.pixels.size(), c.expected.size());
        EXPECT_LE(largestDifference(pixelsOf(*alone), c.expected), c.tolerance);

        const auto failed = decodeBytes(c.damaged);
        EXPECT_EQ(failed ? std::string_view("decoded") : failed.error().description, failure_text::decodingFailed);

        const auto after = decodeBytes(c.good);
        ASSERT_TRUE(after.has_value()) << after.error().description;
        EXPECT_TRUE(pixelsOf(*after) == pixelsOf(*alone));
    }
}

}  // namespace
}  // namespace quorlin
