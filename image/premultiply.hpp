// Premultiplying and un-premultiplying RGBA pixels, with the shared exact rule.
#pragma once

#include <cstdint>
#include <span>

namespace quorlin {

// The un-premultiplying rule shared by decoding and logo resizing: with alpha a > 0, each colour
// byte c becomes min(255, (c * 255 + a / 2) / a) in integers; a = 0 leaves the colour as it is.
constexpr std::uint8_t unpremultiplied(std::uint8_t c, std::uint8_t a) noexcept {
    // An opaque pixel keeps its colour (checked below): the common case, without a division.
    if (a == 0 || a == 255) return c;
    const unsigned value = (static_cast<unsigned>(c) * 255u + a / 2u) / a;
    return static_cast<std::uint8_t>(value > 255u ? 255u : value);
}

// The rule itself leaves every colour of an opaque pixel as it is, so the shortcut above is exact.
static_assert([] {
    for (unsigned c = 0; c < 256; ++c) {
        if ((c * 255u + 255u / 2u) / 255u != c) return false;
    }
    return true;
}());

// Un-premultiplies a run of RGBA pixels in place by the rule above; alpha is left unchanged.
void unpremultiplyInPlace(std::span<std::uint8_t> rgba) noexcept;

// Premultiplies a run of straight RGBA pixels in place: c becomes (c * a + 127) / 255.
void premultiplyInPlace(std::span<std::uint8_t> rgba) noexcept;

}  // namespace quorlin
