#include "image/thumbnail.hpp"

#include "image/decode.hpp"
#include "image/orientation.hpp"

namespace quorlin {

std::expected<Raster, Failure> thumbnail(const std::filesystem::path& file, std::int64_t maxPixelSize) {
    auto decoded = decode(file);
    if (!decoded) return std::unexpected(decoded.error());
    return thumbnailOf(oriented(std::move(decoded->raster), decoded->orientation), maxPixelSize);
}

Raster thumbnailOf(const Raster& upright, std::int64_t maxPixelSize) {
    (void)maxPixelSize;
    return upright;
}

}  // namespace quorlin
