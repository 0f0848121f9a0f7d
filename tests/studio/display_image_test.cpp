/*
 * Checks how pixel rasters and encoded image bytes become display images. Hand-built RGBA rasters,
 * tagged with sRGB or with an ICC profile made in memory, go through displayImage, and the
 * resulting pixels are compared with known values. Rasters and bytes that cannot be shown must
 * give an empty result, and a photo from the source tree covers the path from bytes.
 */
#include "studio/display_image.hpp"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <QFile>

#include "studio_test_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;

// An RGB profile with sRGB's primaries and white point but a linear tone curve.
std::vector<std::uint8_t> linearProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // Freed once although it fills three slots, as they hold the same pointer; the profile keeps
    // its own copy.
    cmsFreeToneCurve(linear);
    cmsUInt32Number size = 0;
    // With a null buffer this call just reports the size needed, which sizes the vector for the
    // second call.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

Raster grey(std::uint8_t value, ColorSpace space) {
    Raster raster{3, 2, PixelBytes(3 * 2 * 4), std::move(space)};
    for (std::size_t i = 0; i < raster.pixels.size(); i += 4) {
        raster.pixels[i] = raster.pixels[i + 1] = raster.pixels[i + 2] = value;
        raster.pixels[i + 3] = 200;
    }
    return raster;
}

TEST(DisplayImage, PhotosAreShownInSrgbWithAlphaKept) {
    const auto srgb = displayImage(grey(128, ColorSpace::sRGB()));
    ASSERT_TRUE(srgb.has_value());
    EXPECT_EQ(srgb->size(), QSize(3, 2));
    EXPECT_EQ(srgb->pixelColor(2, 1), QColor(128, 128, 128, 200)) << "sRGB values pass unchanged";

    // Linear 50 % grey is about 188 in sRGB's encoding.
    const auto linear = displayImage(grey(128, ColorSpace::withIccProfile(linearProfile())));
    ASSERT_TRUE(linear.has_value());
    const QColor shown = linear->pixelColor(1, 1);
    EXPECT_NEAR(shown.red(), 188, 2);
    EXPECT_EQ(shown.red(), shown.green());
    EXPECT_EQ(shown.alpha(), 200);
}

TEST(DisplayImage, MalformedRastersGiveNothing) {
    // 4 x 4 pixels at 4 bytes need 64 bytes; this buffer has 63.
    Raster shortPixels{4, 4, PixelBytes(4 * 4 * 4 - 1), ColorSpace::sRGB()};
    EXPECT_FALSE(displayImage(shortPixels).has_value());
    EXPECT_FALSE(displayImage(Raster{}).has_value());
}

TEST(DisplayImage, SamplePhotoResourceDecodesToADisplayImage) {
    QFile file(QString::fromUtf8(QUORLIN_SOURCE_DIR "/resources/desert.webp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto sample = displayImageOfBytes(file.readAll());
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->size(), QSize(1000, 667));
    // The explicit length 12 keeps the zero bytes, which would otherwise end the string after
    // "RIFF".
    EXPECT_FALSE(displayImageOfBytes(QByteArray("RIFF\0\0\0\0WEBP", 12)).has_value());
}

}  // namespace
}  // namespace quorlin
