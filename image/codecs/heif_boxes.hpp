#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorlin {

// The output size that a derived image item (an image grid or an image overlay) declares in its
// own item data. libheif allocates the whole canvas at this size, whatever size the item's
// properties report, so it must be checked before anything is decoded. `readable` is false when
// the item's data could not be found or is too short to hold the size.
struct DerivedCanvas {
    std::uint32_t itemId = 0;
    bool readable = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Reads the canvas of every grid and overlay item of the file's top-level metadata boxes, walking
// the boxes with bounds checks only (nothing is allocated beyond the returned list, whose length
// is bounded by the bytes). An item placed several times gives one canvas per place, an item with
// no place one unreadable canvas. Empty when the file has no readable metadata box or no derived
// items.
std::vector<DerivedCanvas> derivedCanvases(std::span<const std::uint8_t> bytes);

}  // namespace quorlin
