// Premultiplying and un-premultiplying RGBA pixels, with the shared exact rule.
#pragma once

#include <cstdint>
#include <span>

namespace quorlin {

// The un-premultiplying rule shared by decoding and logo resizing: with alpha a > 0, each colour
// byte c becomes min(255, (c * 255 + a / 2) / a) in integers; a = 0 leaves the colour as it is.
constexpr std::uint8_t unpremultiplied(std::uint8_t c, std::uint8_t a) noexcept {
    if (a == 0) return c;
    const unsigned value = (static_cast<unsigned>(c) * 255u + a / 2u) / a;
    return static_cast<std::uint8_t>(value > 255u ? 255u : value);
}

// Un-premultiplies a run of RGBA pixels in place by the rule above; alpha is left unchanged.
void unpremultiplyInPlace(std::span<std::uint8_t> rgba) noexcept;

// Premultiplies a run of straight RGBA pixels in place: c becomes (c * a + 127) / 255.
void premultiplyInPlace(std::span<std::uint8_t> rgba) noexcept;

}  // namespace quorlin
