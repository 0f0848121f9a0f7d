// PixelPatch: replacement pixels for one rectangle of a raster, and laying it over rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/pixel_bytes.hpp"
#include "image/raster.hpp"

namespace quorlin {

// Replacement pixels for one rectangle of a raster: `h` rows of `w` RGBA pixels (stride w * 4),
// whose top-left pixel lands on (x, y). A raster with a patch laid over it is how a watermarked
// photo travels from compositing to the PNG file and its verification, without a second
// full-size copy of the photo.
struct PixelPatch {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    PixelBytes pixels;
};

// True when `patch` holds exactly w * h * 4 bytes and lies inside a `width` x `height` raster
// (an empty patch, w or h 0, always fits).
bool fitsInside(const PixelPatch& patch, std::int64_t width, std::int64_t height) noexcept;

// Rows [first, first + count) of `base` with `patch` laid over it, contiguous (stride w * 4): a
// view into `base` when the patch misses them all, otherwise composed into `scratch` (resized to
// fit). `patch` must fit inside `base`.
std::span<const std::uint8_t> patchedRows(const ImageView& base, const PixelPatch& patch, std::int64_t first,
                                          std::int64_t count, std::vector<std::uint8_t>& scratch);

// Lays `patch` over `raster` itself, for good. Nothing when the patch does not fit inside it.
void layOver(Raster& raster, const PixelPatch& patch) noexcept;

}  // namespace quorlin
