/*
 * Overwrites a rectangle of an RGBA image with replacement pixels, either in a copied band of rows
 * or in the raster itself. Both ways share one row copy, which checks no bounds. The in-place way
 * tests the fit first, while the band way relies on its caller for that.
 */
#include "image/pixel_patch.hpp"

#include <algorithm>
#include <cstring>

namespace quorlin {
namespace {

// Copies the patch's part of row `y` over a copy of the base row at `row`.
void layOver(const PixelPatch& patch, std::int64_t y, std::uint8_t* row) noexcept {
    std::memcpy(row + patch.x * 4, patch.pixels.data() + (y - patch.y) * patch.w * 4,
                static_cast<std::size_t>(patch.w) * 4);
}

}  // namespace

bool fitsInside(const PixelPatch& patch, std::int64_t width, std::int64_t height) noexcept {
    if (patch.w < 0 || patch.h < 0 || patch.x < 0 || patch.y < 0) return false;
    if (patch.w == 0 || patch.h == 0) return patch.pixels.empty();
    // Subtracting avoids overflow in x + w for a huge x; width 10 and w 4 allow x up to 6.
    return patch.x <= width - patch.w && patch.y <= height - patch.h &&
           patch.pixels.size() == static_cast<std::size_t>(patch.w * patch.h * 4);
}

std::span<const std::uint8_t> patchedRows(const ImageView& base, const PixelPatch& patch, std::int64_t first,
                                          std::int64_t count, std::vector<std::uint8_t>& scratch) {
    const auto rowBytes = static_cast<std::size_t>(base.w) * 4;
    const auto rows = base.pixels.subspan(static_cast<std::size_t>(first) * rowBytes,
                                          static_cast<std::size_t>(count) * rowBytes);
    // The overlap in raster rows: first 10, count 5 and a patch of 10 rows from y 12 give 12 up
    // to, not including, 15.
    const std::int64_t from = std::max(first, patch.y);
    const std::int64_t to = std::min(first + count, patch.y + patch.h);
    if (patch.w == 0 || from >= to) return rows;
    scratch.resize(rows.size());
    std::memcpy(scratch.data(), rows.data(), rows.size());
    for (std::int64_t y = from; y < to; ++y) {
        layOver(patch, y, scratch.data() + static_cast<std::size_t>(y - first) * rowBytes);
    }
    // This view dangles once scratch reallocates, and the next composed band overwrites it.
    return {scratch.data(), rows.size()};
}

void layOver(Raster& raster, const PixelPatch& patch) noexcept {
    if (!fitsInside(patch, raster.w, raster.h) ||
        raster.pixels.size() != static_cast<std::size_t>(raster.w * raster.h * 4)) {
        return;
    }
    for (std::int64_t y = patch.y; y < patch.y + patch.h; ++y) {
        layOver(patch, y, raster.pixels.data() + static_cast<std::size_t>(y * raster.w) * 4);
    }
}

}  // namespace quorlin
