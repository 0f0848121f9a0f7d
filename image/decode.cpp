#include "image/decode.hpp"

#include <optional>

#include "image/image_source.hpp"
#include "image/source_layout.hpp"

namespace quorlin {

namespace {

// The checks of `decodeBytes` in their order; a `minimumLongSide` lets the codec decode smaller.
std::expected<DecodedImage, Failure> decodeSource(std::span<const std::uint8_t> bytes,
                                                  std::optional<std::int64_t> minimumLongSide,
                                                  const ImageLimits& limits) {
    const auto source = openImageSource(bytes, limits);
    if (source == nullptr) return std::unexpected(Failure(failure_text::unreadableImage));
    if (source->imageCount() != 1) return std::unexpected(Failure(failure_text::multiFrame));
    auto decoded = minimumLongSide ? source->decodeFirstImageReduced(*minimumLongSide) : source->decodeFirstImage();
    if (!decoded) return std::unexpected(Failure(failure_text::decodingFailed));

    const bool gray = decoded->layout.model == ColorModel::monochrome;
    auto space = gray ? ColorSpace::sRGB() : ColorSpace::withIccProfile(std::move(decoded->iccProfile));
    auto raster = rasterFromSamples(decoded->layout, std::move(decoded->samples), std::move(space));
    if (!raster) return std::unexpected(raster.error());
    return DecodedImage{std::move(*raster), decoded->orientation};
}

}  // namespace

std::expected<DecodedImage, Failure> decodeBytes(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    return decodeSource(bytes, std::nullopt, limits);
}

std::expected<DecodedImage, Failure> decodeReduced(std::span<const std::uint8_t> bytes, std::int64_t minimumLongSide,
                                                   const ImageLimits& limits) {
    return decodeSource(bytes, minimumLongSide, limits);
}

}  // namespace quorlin
