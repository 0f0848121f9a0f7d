// Converting RGBA pixels between colour spaces with lcms2.
#pragma once

#include <cstdint>
#include <span>

#include "image/color_space.hpp"

namespace quorlin {

// True when `space` can take part in a colour conversion: the named sRGB space, or an ICC
// profile that lcms2 reads and that describes RGB colours.
bool isConvertibleColorSpace(const ColorSpace& space);

// Converts straight RGBA pixels in place from one colour space into another (8 bits per channel,
// perceptual intent, alpha copied untouched). Nothing changes when both spaces are equal. Returns
// false, leaving the pixels unchanged, when a profile cannot be read or no transform can be built.
// Thread-safe: every call builds and releases its own lcms2 context, profiles and transform.
bool convertColors(std::span<std::uint8_t> rgba, const ColorSpace& from, const ColorSpace& to);

}  // namespace quorlin
