#include "image/resample.hpp"

namespace quorlin {

PixelBytes resamplePremultiplied(const std::uint8_t* source, std::int64_t width, std::int64_t height,
                                 std::int64_t targetWidth, std::int64_t targetHeight) {
    (void)source;
    (void)width;
    (void)height;
    return PixelBytes(static_cast<std::size_t>(targetWidth * targetHeight * 4), 0);
}

}  // namespace quorlin
