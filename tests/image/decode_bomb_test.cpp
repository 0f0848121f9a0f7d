// Tiny files that declare enormous images are refused before anything of that size is allocated.
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "image/decode.hpp"
#include "image/image_limits.hpp"
#include "support/codec_writers.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"

// x265 keeps some encoder allocations until the process ends; they are neither ours nor libheif's.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace quorlin {
namespace {

using test_support::Bytes;

void appendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An 8-bit RGBA PNG whose header declares width x height, followed by a few bytes of image data.
Bytes pngDeclaring(std::uint32_t width, std::uint32_t height) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBigEndian32(header, width);
    appendBigEndian32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    const Bytes ihdr = test_support::pngChunk("IHDR", header);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    // A zlib stream of one row's worth of zeros: far too little, but a decoder that trusts the
    // header would allocate first.
    std::vector<std::uint8_t> zeros(4096, 0);
    Bytes compressed(compressBound(static_cast<uLong>(zeros.size())));
    uLongf length = static_cast<uLongf>(compressed.size());
    compress(compressed.data(), &length, zeros.data(), static_cast<uLong>(zeros.size()));
    compressed.resize(length);
    const Bytes idat = test_support::pngChunk("IDAT", compressed);
    png.insert(png.end(), idat.begin(), idat.end());
    const Bytes iend = test_support::pngChunk("IEND", {});
    png.insert(png.end(), iend.begin(), iend.end());
    return png;
}

// A small baseline JPEG whose frame header is rewritten to declare width x height.
Bytes jpegDeclaring(std::uint16_t width, std::uint16_t height) {
    Bytes jpeg = test_support::makeJpeg(test_support::patternRaster(16, 16), {.progressive = true});
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

std::int64_t peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(DecodeBomb, TinyFilesDeclaringHugeImagesAreRefusedInBoundedMemory) {
    struct Case {
        const char* name;
        Bytes bytes;
        double declaredBytes;  // what the declared image would take as RGBA
    };
    const Case cases[] = {
        {"png 100000 x 100000", pngDeclaring(100000, 100000), 4.0e10},
        {"png 2^31-1 x 2^31-1", pngDeclaring(0x7FFFFFFF, 0x7FFFFFFF), 1.8e19},
        {"jpeg 65000 x 65000", jpegDeclaring(65000, 65000), 1.69e10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 2048u);
        ASSERT_GT(c.declaredBytes / 4, static_cast<double>(ImageLimits::ofThisProcess().maximumPixels));
        const Bytes exact(c.bytes.begin(), c.bytes.end());
        const std::int64_t before = peakResidentKiB();
        const auto decoded = decodeBytes(exact);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, failure_text::decodingFailed);
        // Far below the declared size: nothing near even one full-size raster was touched.
        EXPECT_LT(peakResidentKiB() - before, 64 * 1024);
    }
}

// Every codec keeps to the limits its caller gives (a logo's are far below a photo's): an image of
// one pixel more than allowed is refused, one at the limit decodes.
TEST(DecodeBombTest, EachCodecKeepsToTheLimitsItIsGiven) {
    constexpr int w = 40;
    constexpr int h = 30;
    const Raster pixels = test_support::patternRaster(w, h);
    const Bytes rgba(pixels.pixels.begin(), pixels.pixels.end());
    Bytes rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);

    test_support::TiffPage tiff;
    tiff.width = w;
    tiff.height = h;
    tiff.data = rgb;
    test_support::Bmp bmp;
    bmp.width = w;
    bmp.height = -h;
    for (std::size_t i = 0; i < rgb.size(); i += 3) bmp.data.insert(bmp.data.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
    test_support::GifFrame frame;
    frame.width = w;
    frame.height = h;
    frame.indices.assign(w * h, 1);
    std::optional<Bytes> heif;
    if (test_support::hevcEncoderAvailable()) {
        test_support::HeifPicture picture;
        picture.w = w;
        picture.h = h;
        picture.fill = [&](std::uint8_t* plane, int stride) {
            for (int y = 0; y < h; ++y) std::copy_n(rgb.begin() + y * w * 3, w * 3, plane + y * stride);
        };
        heif = test_support::encodeHeif({picture});
    }

    struct Case {
        const char* name;
        Bytes file;
    };
    std::vector<Case> cases{
        {"jpeg", test_support::makeJpeg(pixels)},
        {"png", test_support::makePng(test_support::rgbaPng(pixels))},
        {"tiff", test_support::writeTiff(tiff)},
        {"webp", test_support::encodeWebp(w, h, rgba, true)},
        {"bmp", test_support::buildBmp(bmp)},
        {"gif", test_support::writeGif(w, h, {{0, 0, 0}, {200, 100, 50}}, {frame})},
    };
    if (heif) cases.push_back({"heif", *heif});
    const auto machine = ImageLimits::ofThisProcess();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decodeBytes(c.file, machine.withAtMostPixels(w * h)).has_value());
        EXPECT_FALSE(decodeBytes(c.file, machine.withAtMostPixels(w * h - 1)).has_value());
    }
}

TEST(ImageLimitsTest, LimitsFollowTheMemoryTheyAreFor) {
    const auto limits = ImageLimits::forMemory(std::int64_t{1600} << 20);
    EXPECT_EQ(limits.maximumPixels, (std::int64_t{1600} << 20) / 16);  // four RGBA rasters
    EXPECT_EQ(limits.decoderMemory, std::int64_t{400} << 20);
    EXPECT_TRUE(limits.admit(10240, 10240));
    EXPECT_FALSE(limits.admit(10240, 10241));
    EXPECT_FALSE(limits.admit(0, 5));
    // A smaller pixel limit never raises one; a file is bounded by the memory as well.
    EXPECT_EQ(limits.withAtMostPixels(std::int64_t{1} << 40).maximumPixels, limits.maximumPixels);
    EXPECT_EQ(limits.withAtMostPixels(100).maximumFileBytes(), 100u * 16 + (256u << 20));
    EXPECT_EQ(ImageLimits::forMemory(100 << 20).maximumFileBytes(), 100u << 20);
    // No memory, no image.
    EXPECT_FALSE(ImageLimits::forMemory(-1).admit(1, 1));
}

}  // namespace
}  // namespace quorlin
