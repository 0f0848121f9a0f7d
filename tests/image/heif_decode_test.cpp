#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/decode.hpp"
#include "support/codec_writers.hpp"
#include "support/decode_checks.hpp"

// x265 keeps some encoder allocations until the process ends; they are neither ours nor libheif's.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace quorlin {
namespace {

using testing::Bytes;
using testing::displayProfile;
using testing::encodeHeif;
using testing::expectSurvivesPng;
using testing::hevcEncoderAvailable;
using Picture = testing::HeifPicture;

// A picture of one flat RGB colour, or of two halves (left and right) when `right` differs.
Picture flat(std::array<std::uint8_t, 3> left, std::array<std::uint8_t, 3> right) {
    Picture picture;
    picture.fill = [=](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const auto& c = x < 32 ? left : right;
                std::copy(c.begin(), c.end(), plane + y * stride + x * 3);
            }
        }
    };
    return picture;
}

Picture flat(std::array<std::uint8_t, 3> colour) { return flat(colour, colour); }

const std::uint8_t* pixel(const DecodedImage& image, std::int64_t x, std::int64_t y) {
    return image.raster.pixels.data() + (y * image.raster.w + x) * 4;
}

void expectColour(const DecodedImage& image, std::int64_t x, std::int64_t y, std::array<int, 4> rgba) {
    SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
    const auto* p = pixel(image, x, y);
    // Lossy coding moves a flat colour by a few levels at most.
    EXPECT_NEAR(p[0], rgba[0], 4);
    EXPECT_NEAR(p[1], rgba[1], 4);
    EXPECT_NEAR(p[2], rgba[2], 4);
    EXPECT_NEAR(p[3], rgba[3], 4);
}

class HeifDecode : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hevcEncoderAvailable()) GTEST_SKIP() << "libheif has no HEVC encoder";
    }
};

TEST_F(HeifDecode, OpaqueRgbDecodesWithAlpha255) {
    const auto file = encodeHeif({flat({200, 60, 30})});
    ASSERT_TRUE(file.has_value());
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->raster.w, 64);
    EXPECT_EQ(decoded->raster.h, 64);
    EXPECT_EQ(decoded->orientation, 1);
    EXPECT_TRUE(decoded->raster.space.isSRGB());
    for (std::int64_t i = 0; i < 64 * 64; ++i) ASSERT_EQ(decoded->raster.pixels[static_cast<std::size_t>(i * 4 + 3)], 255);
    expectColour(*decoded, 10, 10, {200, 60, 30, 255});
}

TEST_F(HeifDecode, AlphaComesOutStraight) {
    Picture picture;
    picture.chroma = heif_chroma_interleaved_RGBA;
    picture.fill = [](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const std::array<std::uint8_t, 4> c{200, 100, 40, static_cast<std::uint8_t>(x < 32 ? 255 : 128)};
                std::copy(c.begin(), c.end(), plane + y * stride + x * 4);
            }
        }
    };
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    expectColour(*decoded, 8, 32, {200, 100, 40, 255});
    expectColour(*decoded, 56, 32, {200, 100, 40, 128});
}

TEST_F(HeifDecode, MonochromeBecomesEqualRgbInSrgb) {
    Picture picture;
    picture.colorspace = heif_colorspace_monochrome;
    picture.chroma = heif_chroma_monochrome;
    picture.channel = heif_channel_Y;
    picture.fill = [](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 64; ++y) std::fill(plane + y * stride, plane + y * stride + 64, 77);
    };
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_TRUE(decoded->raster.space.isSRGB());
    for (std::int64_t i = 0; i < 64 * 64; ++i) {
        const auto* p = decoded->raster.pixels.data() + i * 4;
        ASSERT_EQ(p[0], p[1]);
        ASSERT_EQ(p[1], p[2]);
        ASSERT_EQ(p[3], 255);
    }
    expectColour(*decoded, 32, 32, {77, 77, 77, 255});
}

TEST_F(HeifDecode, ProfileIsKept) {
    const Bytes profile = displayProfile();
    auto picture = flat({10, 200, 10});
    picture.icc = profile;
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    const auto kept = decoded->raster.space.iccProfile();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
}

TEST_F(HeifDecode, OwnRotationIsAppliedAndExifOrientationIsNot) {
    // Left half red, right half blue, stored with a 90 degree clockwise rotation and an EXIF
    // block that also says 6: upright, the red half is on top, and nothing is left to rotate.
    auto picture = flat({255, 0, 0}, {0, 0, 255});
    picture.orientation = heif_orientation_rotate_90_cw;
    picture.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    picture.w = 64;
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->orientation, 1);
    expectColour(*decoded, 32, 8, {255, 0, 0, 255});
    expectColour(*decoded, 32, 56, {0, 0, 255, 255});
}

TEST_F(HeifDecode, RefusedFilesGiveTheirTexts) {
    const auto two = encodeHeif({flat({1, 2, 3}), flat({4, 5, 6})});
    ASSERT_TRUE(two.has_value());
    const auto twoDecoded = decodeBytes(*two);
    ASSERT_FALSE(twoDecoded.has_value());
    EXPECT_EQ(twoDecoded.error().description, failure_text::multiFrame);

    const auto whole = encodeHeif({flat({30, 60, 90})});
    ASSERT_TRUE(whole.has_value());
    for (const std::size_t missing : {std::size_t{1}, std::size_t{40}}) {
        SCOPED_TRACE(missing);
        const Bytes cut(whole->begin(), whole->end() - static_cast<std::ptrdiff_t>(missing));
        const auto decoded = decodeBytes(cut);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, failure_text::decodingFailed);
    }

    // A file of a whole ftyp box and nothing else is no image at all (the encoder's ftyp is 28 bytes).
    ASSERT_EQ((*whole)[3], 28);
    const Bytes onlyFileType(whole->begin(), whole->begin() + 28);
    const auto unreadable = decodeBytes(onlyFileType);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().description, failure_text::unreadableImage);
}

TEST_F(HeifDecode, TenBitImagesAreRefusedAsDeep) {
    Picture picture;
    picture.chroma = heif_chroma_interleaved_RRGGBB_LE;
    picture.bits = 10;
    picture.fill = [](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 64; ++y) {
            auto* row = plane + y * stride;
            for (int i = 0; i < 64 * 3; ++i) row[i * 2] = 0x00, row[i * 2 + 1] = 0x02;
        }
    };
    const auto file = encodeHeif({picture});
    if (!file) GTEST_SKIP() << "the HEVC encoder does not write 10-bit images";
    const auto decoded = decodeBytes(*file);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().description, failure_text::only8Bit);
}

TEST_F(HeifDecode, OpaqueImageSurvivesPng) {
    auto picture = flat({200, 30, 60}, {20, 90, 250});
    picture.icc = displayProfile();
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    expectSurvivesPng(*file);
}

}  // namespace
}  // namespace quorlin
