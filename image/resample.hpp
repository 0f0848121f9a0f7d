// Resampling premultiplied RGBA: Lanczos-3 to an exact size, and box shrinking.
#pragma once

#include <cstdint>

#include "image/pixel_bytes.hpp"

namespace quorlin {

// Resamples premultiplied RGBA (8 bits per channel, stride width * 4) to exactly
// `targetWidth` x `targetHeight`, each direction stretched independently, with a separable
// Lanczos-3 kernel whose support widens with the reduction factor (no aliasing on strong
// reduction) and which interpolates on enlargement. Returns premultiplied RGBA with stride
// targetWidth * 4; alpha stays within 0..255 and every colour byte within 0..its alpha. A
// constant image stays constant; at the source's own size the bytes are returned unchanged.
// All four sizes must be at least 1 and `source` must hold width * height * 4 bytes. Throws
// std::bad_alloc (or std::length_error) only when the buffers cannot be allocated.
PixelBytes resamplePremultiplied(const std::uint8_t* source, std::int64_t width, std::int64_t height,
                                 std::int64_t targetWidth, std::int64_t targetHeight);

// Shrinks premultiplied RGBA by the whole factor `factor` (at least 1) in both directions: each
// output pixel is the rounded mean of a `factor` x `factor` box of source pixels, the boxes at the
// right and bottom edges holding what is left over. The result is ceil(width / factor) x
// ceil(height / factor) pixels; a constant image stays constant and colour stays within alpha.
// A cheap first step before resamplePremultiplied on strong reductions. Throws as above.
PixelBytes shrinkByBoxes(const std::uint8_t* source, std::int64_t width, std::int64_t height, std::int64_t factor);

}  // namespace quorlin
