/*
 * Turns the bytes of an image file into one Raster. The three public calls differ only in the
 * Request they hand to decodeSource, which opens a codec, insists on exactly one image, lets the
 * codec decode and converts its samples. decodeUpright then turns the raster itself if the codec
 * has not, so its successful results are always upright.
 */
#include "image/decode.hpp"

#include <optional>

#include "image/image_source.hpp"
#include "image/orientation.hpp"
#include "image/source_layout.hpp"

namespace quorlin {

namespace {

// How the first image is asked of its codec.
struct Request {
    // Takes precedence over `upright` when both are set, since decodeSource tests it first.
    std::optional<std::int64_t> minimumLongSide;  // decode smaller where the codec can
    bool upright = false;                          // turned by its orientation where the codec can
};

// The checks of `decodeBytes` in their order.
std::expected<DecodedImage, Failure> decodeSource(std::span<const std::uint8_t> bytes, const Request& request,
                                                  const ImageLimits& limits) {
    const auto source = openImageSource(bytes, limits);
    if (source == nullptr) return std::unexpected(Failure(failure_text::unreadableImage));
    // Counted before decoding, so a multi-frame file costs no pixel buffer; a count of zero ends
    // here too.
    if (source->imageCount() != 1) return std::unexpected(Failure(failure_text::multiFrame));
    auto decoded = request.minimumLongSide ? source->decodeFirstImageReduced(*request.minimumLongSide)
                   : request.upright       ? source->decodeFirstImageUpright()
                                           : source->decodeFirstImage();
    if (!decoded) return std::unexpected(Failure(failure_text::decodingFailed));

    // Gray samples become RGB, which a profile made for gray could not describe, so any embedded
    // profile is dropped.
    const bool gray = decoded->layout.model == ColorModel::monochrome;
    auto space = gray ? ColorSpace::sRGB() : ColorSpace::withIccProfile(std::move(decoded->iccProfile));
    auto raster = rasterFromSamples(decoded->layout, std::move(decoded->samples), std::move(space));
    if (!raster) return std::unexpected(raster.error());
    return DecodedImage{std::move(*raster), decoded->orientation, decoded->upright};
}

}  // namespace

std::expected<DecodedImage, Failure> decodeBytes(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    return decodeSource(bytes, Request{}, limits);
}

std::expected<DecodedImage, Failure> decodeUpright(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    auto decoded = decodeSource(bytes, Request{.minimumLongSide = std::nullopt, .upright = true}, limits);
    // Turning again after the codec did so would rotate twice; `upright` prevents that.
    if (decoded && !decoded->upright) {
        decoded->raster = oriented(std::move(decoded->raster), decoded->orientation);
        decoded->upright = true;
    }
    return decoded;
}

std::expected<DecodedImage, Failure> decodeReduced(std::span<const std::uint8_t> bytes, std::int64_t minimumLongSide,
                                                   const ImageLimits& limits) {
    return decodeSource(bytes, Request{.minimumLongSide = minimumLongSide}, limits);
}

}  // namespace quorlin
