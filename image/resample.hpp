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

}  // namespace quorlin
