#pragma once

#include <cstdint>
#include <span>

#include "image/color_space.hpp"

namespace quorlin {

// Converts straight RGBA pixels in place from one colour space into another (8 bits per channel,
// perceptual intent, alpha untouched). Nothing changes when both spaces are equal. Returns false,
// leaving the pixels unchanged, when a profile cannot be read or no transform can be built.
bool convertColors(std::span<std::uint8_t> rgba, const ColorSpace& from, const ColorSpace& to);

}  // namespace quorlin
