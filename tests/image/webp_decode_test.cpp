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
#include "image/png_writer.hpp"

namespace quorlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pixelsOf(const DecodedImage& image) { return {image.raster.pixels.begin(), image.raster.pixels.end()}; }

// A well-formed RGB display profile made by lcms2 (a PNG reader checks the profiles it keeps).
Bytes displayProfile() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(gamma);
    return out;
}

// Decoding the file, saving the Raster as a PNG and decoding that PNG gives back the same size,
// pixels and colour space.
void expectSurvivesPng(const Bytes& file) {
    const auto first = decodeBytes(file);
    ASSERT_TRUE(first.has_value()) << first.error().description;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("quorlin-webp-round-trip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto png = folder / "photo.png";
    const auto saved = save(first->raster, png);
    std::expected<DecodedImage, Failure> second = std::unexpected(Failure("not saved"));
    if (saved.has_value()) second = decode(png);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(saved.has_value()) << saved.error().description;
    ASSERT_TRUE(second.has_value()) << second.error().description;
    EXPECT_EQ(second->raster.w, first->raster.w);
    EXPECT_EQ(second->raster.h, first->raster.h);
    EXPECT_TRUE(second->raster.pixels == first->raster.pixels);
    EXPECT_TRUE(second->raster.space == first->raster.space);
}

// Encodes straight RGBA, losslessly and keeping the colour of transparent pixels, or lossy.
Bytes encode(int w, int h, const Bytes& rgba, bool lossless) {
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = lossless ? 1 : 0;
    config.exact = 1;
    config.quality = lossless ? 100.0F : 90.0F;
    WebPPicture picture;
    EXPECT_TRUE(WebPPictureInit(&picture));
    picture.use_argb = lossless ? 1 : 0;
    picture.width = w;
    picture.height = h;
    EXPECT_TRUE(WebPPictureImportRGBA(&picture, rgba.data(), w * 4));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    EXPECT_TRUE(WebPEncode(&config, &picture));
    Bytes out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return out;
}

// The image with ICCP and EXIF chunks added (each only when not empty).
Bytes withChunks(const Bytes& image, const Bytes& icc, const Bytes& exif) {
    const WebPData data{image.data(), image.size()};
    WebPMux* mux = WebPMuxCreate(&data, 1);
    EXPECT_NE(mux, nullptr);
    if (!icc.empty()) {
        const WebPData chunk{icc.data(), icc.size()};
        EXPECT_EQ(WebPMuxSetChunk(mux, "ICCP", &chunk, 1), WEBP_MUX_OK);
    }
    if (!exif.empty()) {
        const WebPData chunk{exif.data(), exif.size()};
        EXPECT_EQ(WebPMuxSetChunk(mux, "EXIF", &chunk, 1), WEBP_MUX_OK);
    }
    WebPData assembled{};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// An animation whose frames are the given still images, each covering the whole canvas.
Bytes animation(const std::vector<Bytes>& frames) {
    WebPMux* mux = WebPMuxNew();
    for (const auto& frame : frames) {
        WebPMuxFrameInfo info{};
        info.bitstream = {frame.data(), frame.size()};
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = WEBP_MUX_NO_BLEND;
        EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
    }
    const WebPMuxAnimParams params{0, 0};
    EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    WebPData assembled{};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// A little-endian EXIF block (TIFF header, IFD0 with the orientation tag only).
Bytes exifWithOrientation(std::uint8_t orientation) {
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0};
}

// A 3 x 2 image where every pixel differs; transparent and half-transparent pixels keep colour.
Bytes samplePixels() {
    return {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255, 200, 150, 100, 1, 7, 7, 7, 255};
}

TEST(WebpDecode, LosslessKeepsStraightRgbaExactly) {
    for (const bool opaque : {false, true}) {
        SCOPED_TRACE(opaque);
        Bytes pixels = samplePixels();
        if (opaque) {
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
    ASSERT_EQ(decoded->raster.pixels.size(), std::size_t{w * h * 4});
    for (int i = 0; i < w * h; ++i) {
        const auto* p = decoded->raster.pixels.data() + i * 4;
        EXPECT_NEAR(p[0], 40, 4);
        EXPECT_NEAR(p[1], 160, 4);
        EXPECT_NEAR(p[2], 220, 4);
        EXPECT_EQ(p[3], 255);
    }
}

TEST(WebpDecode, ProfileAndExifOrientationAreReported) {
    const Bytes profile{0, 0, 0, 16, 'p', 'r', 'o', 'f', 9, 8, 7, 6, 5, 4, 3, 2};
    const auto exif = exifWithOrientation(6);
    const auto still = encode(3, 2, samplePixels(), true);
    const auto decoded = decodeBytes(withChunks(still, profile, exif));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    const auto kept = decoded->raster.space.iccProfile();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
    EXPECT_EQ(decoded->orientation, 6);
    EXPECT_EQ(pixelsOf(*decoded), samplePixels());
}

TEST(WebpDecode, AnimationsCountTheirFrames) {
    Bytes red, blue;
    for (int i = 0; i < 4; ++i) red.insert(red.end(), {255, 0, 0, 255}), blue.insert(blue.end(), {0, 0, 255, 255});
    const auto redFrame = encode(2, 2, red, true);
    const auto blueFrame = encode(2, 2, blue, true);

    const auto twoFrames = decodeBytes(animation({redFrame, blueFrame}));
    ASSERT_FALSE(twoFrames.has_value());
    EXPECT_EQ(twoFrames.error().description, failure_text::multiFrame);

    const auto oneFrame = decodeBytes(animation({blueFrame}));
    ASSERT_TRUE(oneFrame.has_value()) << oneFrame.error().description;
    EXPECT_EQ(pixelsOf(*oneFrame), blue);
}

TEST(WebpDecode, TruncatedFilesFail) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 64 * 64; ++i) {
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                                     static_cast<std::uint8_t>(i >> 4), 255});
    }
    for (const bool lossless : {true, false}) {
        const auto whole = encode(64, 64, pixels, lossless);
        for (const std::size_t kept : {whole.size() - 1, whole.size() / 2, std::size_t{40}}) {
            SCOPED_TRACE(testing::Message() << "lossless " << lossless << ", kept " << kept);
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
        gradient.insert(gradient.end(), {static_cast<std::uint8_t>(i % 32 * 8), static_cast<std::uint8_t>(i / 32 * 8), 90, 255});
    }
    // Lossy: the first decode is what the PNG must keep.
    expectSurvivesPng(encode(32, 32, gradient, false));
}

}  // namespace
}  // namespace quorlin
