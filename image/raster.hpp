// Raster, the in-memory image, and ImageView, its well-formed view for encoders.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "image/color_space.hpp"
#include "image/failure.hpp"
#include "image/pixel_bytes.hpp"

namespace quorlin {

// The in-memory image every image operation takes and returns: straight (not premultiplied) RGBA,
// 8 bits per channel, rows top first, stride exactly w * 4, and the colour space of the values.
// The constructor checks nothing; every Raster an operation produces holds w * h * 4 bytes.
struct Raster {
    std::int64_t w = 0;
    std::int64_t h = 0;
    PixelBytes pixels;
    ColorSpace space = ColorSpace::sRGB();
};

// A borrowed, well-formed view of a Raster's pixels as encoders and drawing code consume them:
// straight RGBA, 8 bits per channel, `stride` bytes per row, in `space`.
struct ImageView {
    std::int64_t w;
    std::int64_t h;
    std::int64_t stride;
    std::span<const std::uint8_t> pixels;
    const ColorSpace* space;
};

// The image of a Raster, handed to an encoder or a resampler. Fails with "Could not create image"
// when the Raster is not well formed (no pixels, or a byte count other than w * h * 4).
std::expected<ImageView, Failure> image(const Raster& raster);

}  // namespace quorlin
