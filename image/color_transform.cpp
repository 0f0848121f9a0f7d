#include "image/color_transform.hpp"

namespace quorlin {

bool convertColors(std::span<std::uint8_t> rgba, const ColorSpace& from, const ColorSpace& to) {
    (void)rgba;
    return from == to;
}

}  // namespace quorlin
