// Reading the orientation tag from an EXIF block.
#pragma once

#include <cstdint>
#include <span>

namespace quorlin {

// The orientation value (tag 0x0112 of IFD0) of an EXIF block, which may start with the
// "Exif\0\0" marker or directly with the TIFF header. Bounds-checked: missing or malformed data
// gives 1. The value is returned as stored, not range-checked.
std::int64_t exifOrientation(std::span<const std::uint8_t> exif) noexcept;

}  // namespace quorlin
