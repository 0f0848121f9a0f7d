// Preparing the logo: cropping it to its visible pixels and resizing it.
#pragma once

#include <cstdint>
#include <expected>

#include "image/color_space.hpp"
#include "image/failure.hpp"
#include "image/raster.hpp"

namespace quorlin {

// The most pixels a logo file may declare. A logo is drawn at most as wide as a photo, so 8000 x
// 8000 is more than any watermark needs; a file declaring more (a few kilobytes can declare
// gigapixels) is refused before its pixels are allocated.
inline constexpr std::int64_t maximumLogoPixels = std::int64_t{8000} * 8000;

// The smallest rectangle of `logo` that holds every pixel with alpha above 0, bytes copied
// unchanged (fully transparent pixels inside it included), same colour space. Fails with
// "Logo is completely transparent" when no pixel has alpha above 0 (also for a logo with no
// pixels), and with "Could not create image" when the byte count is not w * h * 4.
std::expected<Raster, Failure> cropLogo(const Raster& logo);

// `logo` scaled to exactly width x height (each direction stretched independently) with its
// colours converted into `space`: resampled premultiplied with a Lanczos-3 kernel, then
// un-premultiplied by the shared exact rule; every pixel whose alpha ends at 0 is 0, 0, 0, 0.
// The result is in `space`. Fails with "Could not create image" when `logo` is not well formed
// or its colour profile cannot be read, and with "Cannot resize logo" when width or height is
// below 1, the buffer cannot be allocated, or `space` cannot be converted into.
std::expected<Raster, Failure> resizedLogo(const Raster& logo, std::int64_t width, std::int64_t height,
                                           const ColorSpace& space);

}  // namespace quorlin
