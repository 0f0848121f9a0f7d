/*
 * Turns pixels, image files or bytes in memory into QImages ready for the screen. The file and
 * memory paths first reduce the picture to a bounded size, then meet in displayImage, which checks
 * the raster, converts its colours and copies it. Failures along the way come back as an empty
 * optional, except a failed colour conversion.
 */
#include "studio/display_image.hpp"

#include <cstring>
#include <span>
#include <vector>

#include <QByteArray>

#include "batch/file_system.hpp"
#include "batch/memory_limits.hpp"
#include "image/color_transform.hpp"
#include "image/decode.hpp"
#include "image/image_limits.hpp"
#include "image/orientation.hpp"
#include "image/thumbnail.hpp"
#include "watermark/logo.hpp"

namespace quorlin {

namespace {
constexpr std::int64_t displayMaxPixelSize = 1000;
}

std::optional<QImage> displayImage(Raster raster) {
    // Keeps the row's byte count within an int: the widest accepted raster, 536870911 pixels,
    // takes 2147483644 bytes.
    if (raster.w <= 0 || raster.h <= 0 || raster.w > INT32_MAX / 4 || raster.h > INT32_MAX) return std::nullopt;
    const auto rowBytes = static_cast<std::size_t>(raster.w) * 4;
    // The copy below trusts this exact size; a shorter buffer would be read past its end.
    if (raster.pixels.size() != rowBytes * static_cast<std::size_t>(raster.h)) return std::nullopt;
    // The preview must show the colours the exported PNG will show, so every photo is brought into
    // the display's assumed space here; a failed conversion still leaves a usable picture.
    convertColors(std::span<std::uint8_t>(raster.pixels.data(), raster.pixels.size()), raster.space,
                  ColorSpace::sRGB());
    QImage image(static_cast<int>(raster.w), static_cast<int>(raster.h), QImage::Format_RGBA8888);
    if (image.isNull()) return std::nullopt;
    // Copies row by row through scanLine, so the source's tightly packed rows need not match
    // QImage's own row stride.
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(image.scanLine(y), raster.pixels.data() + rowBytes * static_cast<std::size_t>(y), rowBytes);
    }
    return image;
}

namespace {

std::optional<QImage> thumbnailWithin(const std::filesystem::path& file, const ImageLimits& limits) {
    // The limits apply twice: to the file's size before it is read, then to the image inside it.
    const auto bytes = readWholeFile(file, limits.maximumFileBytes());
    if (!bytes) return std::nullopt;
    auto small = thumbnail(*bytes, displayMaxPixelSize, limits);
    if (!small) return std::nullopt;
    return displayImage(std::move(*small));
}

}  // namespace

std::optional<QImage> displayThumbnail(const std::filesystem::path& file) {
    return thumbnailWithin(file, batchImageLimits());
}

std::optional<QImage> displayLogoThumbnail(const std::filesystem::path& file) {
    return thumbnailWithin(file, batchImageLimits().withAtMostPixels(maximumLogoPixels));
}

std::optional<QImage> displayImageOfBytes(const QByteArray& bytes) {
    // Copied into an exact-size buffer so that the decoder never reads Qt's trailing terminator.
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(bytes.size()));
    // An empty vector may hand out a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (!copy.empty()) std::memcpy(copy.data(), bytes.constData(), copy.size());
    auto decoded = decodeBytes(copy);
    if (!decoded) return std::nullopt;
    // Orientation is applied first, so the reduced picture is already upright, as displayImage
    // expects.
    return displayImage(thumbnailOf(oriented(std::move(decoded->raster), decoded->orientation), displayMaxPixelSize));
}

}  // namespace quorlin
