#pragma once

#include <cstdint>

#include "image/pixel_bytes.hpp"

namespace quorlin {

// Resamples premultiplied RGBA (8 bits per channel, stride width * 4) to exactly
// `targetWidth` x `targetHeight`, each direction stretched independently, with a separable
// windowed-sinc kernel that widens with the reduction factor (no aliasing on strong reduction).
// Returns premultiplied RGBA with stride targetWidth * 4; every colour byte stays <= its alpha.
PixelBytes resamplePremultiplied(const std::uint8_t* source, std::int64_t width, std::int64_t height,
                                 std::int64_t targetWidth, std::int64_t targetHeight);

}  // namespace quorlin
