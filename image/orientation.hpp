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

// Whether an orientation moves pixels (2 to 8), and whether it swaps width and height (5 to 8).
bool movesPixels(std::int64_t orientation) noexcept;
bool swapsSides(std::int64_t orientation) noexcept;

// Writes `count` rows of a w x h image of 4-byte pixels, the rows from `firstRow` on (at `rows`,
// w * 4 bytes apart), where `orientation` (2 to 8) moves them in the turned image at `out`, laid
// out as `oriented` lays it out. For a decoder that turns each band of rows as it comes, instead
// of turning the whole image afterwards in a second buffer.
void placeOrientedRows(const std::uint8_t* rows, std::int64_t firstRow, std::int64_t count, std::int64_t w,
                       std::int64_t h, std::int64_t orientation, std::uint8_t* out) noexcept;

}  // namespace quorlin
