// Baking an EXIF orientation into a Raster's pixels.
#pragma once

#include <cstdint>

#include "image/raster.hpp"

namespace quorlin {

// Bakes an EXIF orientation into the pixels: 2 to 8 move every pixel as the EXIF table says
// (5 to 8 swap width and height); every other value returns the input unchanged. The colour
// space and the channel bytes are kept. Cannot fail.
Raster oriented(const Raster& raster, std::int64_t orientation);
// The same, consuming the input: its buffer is reused when no pixel moves, and released before
// returning when the pixels were copied into a new one.
Raster oriented(Raster&& raster, std::int64_t orientation);

}  // namespace quorlin
