/*
 * Converts RGBA pixels between straight and premultiplied colour in place, four bytes at a time,
 * leaving trailing bytes short of a pixel untouched.
 */
#include "image/premultiply.hpp"

#include <cstddef>

namespace quorlin {

void unpremultiplyInPlace(std::span<std::uint8_t> rgba) noexcept {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const std::uint8_t a = rgba[i + 3];
        if (a == 0 || a == 255) continue;
        rgba[i] = unpremultiplied(rgba[i], a);
        rgba[i + 1] = unpremultiplied(rgba[i + 1], a);
        rgba[i + 2] = unpremultiplied(rgba[i + 2], a);
    }
}

void premultiplyInPlace(std::span<std::uint8_t> rgba) noexcept {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        // Alpha 0 is not skipped, so its colours become 0; colour 200 at alpha 128 gives 25727 /
        // 255 = 100.
        if (a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * a + 127u) / 255u);
        }
    }
}

}  // namespace quorlin
