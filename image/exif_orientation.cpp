#include "image/exif_orientation.hpp"

namespace quorlin {

std::int64_t exifOrientation(std::span<const std::uint8_t> exif) noexcept {
    (void)exif;
    return 1;
}

}  // namespace quorlin
