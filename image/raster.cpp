/*
 * Checks a Raster's dimensions and byte count before lending out its pixels, which the Raster must
 * outlive.
 */
#include "image/raster.hpp"

#include <limits>

namespace quorlin {

std::expected<ImageView, Failure> image(const Raster& raster) {
    constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 4;
    // Height is tested before dividing by it, and the division keeps w * h * 4 from overflowing.
    if (raster.w < 1 || raster.h < 1 || raster.w > limit / raster.h ||
        raster.pixels.size() != static_cast<std::uint64_t>(raster.w * raster.h * 4)) {
        return std::unexpected(Failure(failure_text::couldNotCreateImage));
    }
    return ImageView{raster.w, raster.h, raster.w * 4, {raster.pixels.data(), raster.pixels.size()}, &raster.space};
}

}  // namespace quorlin
