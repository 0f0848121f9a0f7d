#include "batch/verification.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/decode.hpp"
#include "image/png/png_reader.hpp"

namespace quorlin {

namespace {

// Whether `saved` holds exactly the bytes of `photo` with `composited` laid over it.
bool holdsComposited(const Raster& saved, const Raster& photo, const PixelPatch& composited) {
    const std::int64_t w = photo.w;
    const std::int64_t h = photo.h;
    const auto size = static_cast<std::size_t>(w * h * 4);
    if (saved.w != w || saved.h != h || saved.pixels.size() != size || photo.pixels.size() != size ||
        !fitsInside(composited, w, h)) {
        return false;
    }
    const auto same = [&](const std::uint8_t* expected, std::int64_t y, std::int64_t from, std::int64_t to) {
        if (from >= to) return true;
        const auto length = static_cast<std::size_t>((to - from) * 4);
        return std::memcmp(saved.pixels.data() + (y * w + from) * 4, expected, length) == 0;
    };
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* photoRow = photo.pixels.data() + y * w * 4;
        const bool patchedRow = composited.w > 0 && y >= composited.y && y < composited.y + composited.h;
        if (!patchedRow) {
            if (!same(photoRow, y, 0, w)) return false;
            continue;
        }
        const std::int64_t left = composited.x, right = composited.x + composited.w;
        const std::uint8_t* patchRow = composited.pixels.data() + (y - composited.y) * composited.w * 4;
        if (!same(photoRow, y, 0, left) || !same(patchRow, y, left, right) ||
            !same(photoRow + right * 4, y, right, w)) {
            return false;
        }
    }
    return true;
}

// Whether `same(y, from, to)` holds for every run of pixels [from, to) of row y that lies outside
// the logo's rectangle clipped to the w x h image, on rows [firstRow, endRow).
template <class Same>
bool sameOutsideRectangle(const Placement& placement, std::int64_t w, std::int64_t h, std::int64_t firstRow,
                          std::int64_t endRow, const Same& same) {
    const std::int64_t left = std::clamp<std::int64_t>(placement.x, 0, w);
    const std::int64_t right = std::clamp<std::int64_t>(placement.x + placement.w, left, w);
    const std::int64_t top = std::clamp<std::int64_t>(placement.y, 0, h);
    const std::int64_t bottom = std::clamp<std::int64_t>(placement.y + placement.h, top, h);
    for (std::int64_t y = firstRow; y < endRow; ++y) {
        const bool crossesLogo = y >= top && y < bottom && left < right;
        const bool unchanged = crossesLogo ? same(y, 0, left) && same(y, right, w) : same(y, 0, w);
        if (!unchanged) return false;
    }
    return true;
}

// Whether every pixel of the patch outside the logo's rectangle is the photo's own: the photo with
// the patch laid over it then differs from the photo only inside the rectangle. The patch fits
// inside the photo.
bool patchKeepsOutside(const Raster& photo, const PixelPatch& patch, const Placement& placement) {
    const auto same = [&](std::int64_t y, std::int64_t from, std::int64_t to) {
        from = std::max(from, patch.x);
        to = std::min(to, patch.x + patch.w);
        if (from >= to) return true;
        const auto length = static_cast<std::size_t>((to - from) * 4);
        return std::memcmp(patch.pixels.data() + ((y - patch.y) * patch.w + (from - patch.x)) * 4,
                           photo.pixels.data() + (y * photo.w + from) * 4, length) == 0;
    };
    return sameOutsideRectangle(placement, photo.w, photo.h, patch.y, patch.y + patch.h, same);
}

}  // namespace

std::expected<void, Failure> verifyRaster(const Raster& saved, const Raster& photo, const PixelPatch& composited,
                                          const Placement& placement) {
    if (!holdsComposited(saved, photo, composited)) {
        return std::unexpected(Failure(verification_text::savedPixelsDiffer));
    }

    const std::int64_t w = photo.w;
    const std::int64_t h = photo.h;
    if (photo.pixels.size() != static_cast<std::size_t>(w * h * 4)) {
        return std::unexpected(Failure(verification_text::outsideLogoChanged));
    }
    // Rows outside the rectangle (clipped to the image) are compared whole.
    const auto same = [&](std::int64_t y, std::int64_t from, std::int64_t to) {
        if (from >= to) return true;
        const auto offset = static_cast<std::size_t>((y * w + from) * 4);
        const auto length = static_cast<std::size_t>((to - from) * 4);
        return std::memcmp(saved.pixels.data() + offset, photo.pixels.data() + offset, length) == 0;
    };
    if (!sameOutsideRectangle(placement, w, h, 0, h, same)) {
        return std::unexpected(Failure(verification_text::outsideLogoChanged));
    }
    return {};
}

std::expected<void, Failure> verifySavedFile(std::span<const std::uint8_t> file, const Raster& photo,
                                             const PixelPatch& composited, const Placement& placement,
                                             const ImageLimits& limits) {
    const auto view = image(photo);
    const bool patchFits = fitsInside(composited, photo.w, photo.h);
    const ExpectedRows expected = [&](std::int64_t first, std::int64_t count, std::vector<std::uint8_t>& scratch) {
        return patchedRows(*view, composited, first, count, scratch);
    };
    // Proven to hold exactly the composited bytes: what is left of verifyRaster is the rectangle.
    if (view && patchFits && pngHoldsRows(file, photo.w, photo.h, expected, limits)) {
        if (!patchKeepsOutside(photo, composited, placement)) {
            return std::unexpected(Failure(verification_text::outsideLogoChanged));
        }
        return {};
    }
    auto reopened = decodeBytes(file, limits);
    if (!reopened) return std::unexpected(reopened.error());
    return verifyRaster(reopened->raster, photo, composited, placement);
}

}  // namespace quorlin
