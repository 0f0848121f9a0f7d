#include "image/decode.hpp"

#include "image/codecs/image_source.hpp"
#include "image/mapped_file.hpp"
#include "image/source_layout.hpp"

namespace quorlin {

std::expected<DecodedImage, Failure> decode(const std::filesystem::path& file) {
    const auto mapped = MappedFile::open(file);
    if (!mapped) return std::unexpected(Failure(failure_text::unreadableImage));
    return decodeBytes(mapped->bytes());
}

std::expected<DecodedImage, Failure> decodeBytes(std::span<const std::uint8_t> bytes) {
    const auto source = openImageSource(bytes);
    if (source == nullptr) return std::unexpected(Failure(failure_text::unreadableImage));
    if (source->imageCount() != 1) return std::unexpected(Failure(failure_text::multiFrame));
    auto decoded = source->decodeFirstImage();
    if (!decoded) return std::unexpected(Failure(failure_text::decodingFailed));

    const bool gray = decoded->layout.model == ColorModel::monochrome;
    auto space = gray ? ColorSpace::sRGB() : ColorSpace::withIccProfile(std::move(decoded->iccProfile));
    auto raster = rasterFromSamples(decoded->layout, std::move(decoded->samples), std::move(space));
    if (!raster) return std::unexpected(raster.error());
    return DecodedImage{std::move(*raster), decoded->orientation};
}

}  // namespace quorlin
