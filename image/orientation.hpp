#pragma once

#include <cstdint>

#include "image/raster.hpp"

namespace quorlin {

// Bakes an EXIF orientation into the pixels: 2 to 8 move every pixel as the EXIF table says
// (5 to 8 swap width and height); every other value returns the input unchanged. The colour
// space and the channel bytes are kept. Cannot fail.
Raster oriented(const Raster& raster, std::int64_t orientation);
// The same, reusing the input's buffer when no pixel moves.
Raster oriented(Raster&& raster, std::int64_t orientation);

}  // namespace quorlin
