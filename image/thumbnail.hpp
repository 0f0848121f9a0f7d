// Thumbnails of an image file and of an upright Raster.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "image/failure.hpp"
#include "image/image_limits.hpp"
#include "image/raster.hpp"

namespace quorlin {

// A thumbnail of an image file, given as its bytes: made from the full picture (never an embedded thumbnail), its
// orientation applied, aspect ratio kept, longer side at most `maxPixelSize` (never enlarged), in
// the file's colour space. JPEGs are decoded at the smallest DCT scale that still gives at least
// `maxPixelSize` pixels on the longer side. Fails with the text `decodeBytes` would give.
std::expected<Raster, Failure> thumbnail(std::span<const std::uint8_t> file, std::int64_t maxPixelSize,
                                         const ImageLimits& limits = ImageLimits::ofThisProcess());

// A thumbnail of an upright Raster: aspect ratio kept, longer side at most `maxPixelSize`, same
// colour space. A Raster already small enough is returned as it is.
Raster thumbnailOf(const Raster& upright, std::int64_t maxPixelSize);

}  // namespace quorlin
