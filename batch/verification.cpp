#include "batch/verification.hpp"

#include <algorithm>
#include <cstring>

namespace quorlin {

std::expected<void, Failure> verifyRaster(const Raster& saved, const Raster& photo, const Raster& composited,
                                          const Placement& placement) {
    const bool sameSaved = saved.w == photo.w && saved.h == photo.h &&
                           saved.pixels.size() == static_cast<std::size_t>(photo.w * photo.h * 4) &&
                           saved.pixels.size() == composited.pixels.size() &&
                           std::ranges::equal(saved.pixels, composited.pixels);
    if (!sameSaved) return std::unexpected(Failure(verification_text::savedPixelsDiffer));

    const std::int64_t w = photo.w;
    const std::int64_t h = photo.h;
    if (photo.pixels.size() != static_cast<std::size_t>(w * h * 4)) {
        return std::unexpected(Failure(verification_text::outsideLogoChanged));
    }
    // The rectangle clipped to the image; rows outside it are compared whole.
    const std::int64_t left = std::clamp<std::int64_t>(placement.x, 0, w);
    const std::int64_t right = std::clamp<std::int64_t>(placement.x + placement.w, left, w);
    const std::int64_t top = std::clamp<std::int64_t>(placement.y, 0, h);
    const std::int64_t bottom = std::clamp<std::int64_t>(placement.y + placement.h, top, h);
    const auto same = [&](std::int64_t y, std::int64_t from, std::int64_t to) {
        if (from >= to) return true;
        const auto offset = static_cast<std::size_t>((y * w + from) * 4);
        const auto length = static_cast<std::size_t>((to - from) * 4);
        return std::memcmp(saved.pixels.data() + offset, photo.pixels.data() + offset, length) == 0;
    };
    for (std::int64_t y = 0; y < h; ++y) {
        const bool crossesLogo = y >= top && y < bottom && left < right;
        const bool unchanged = crossesLogo ? same(y, 0, left) && same(y, right, w) : same(y, 0, w);
        if (!unchanged) return std::unexpected(Failure(verification_text::outsideLogoChanged));
    }
    return {};
}

std::expected<Raster, Failure> verifySavedFile(const std::filesystem::path& file, const Raster& photo,
                                               const Raster& composited, const Placement& placement,
                                               const ReopenFile& reopen) {
    auto reopened = reopen(file);
    if (!reopened) return std::unexpected(reopened.error());
    if (auto verified = verifyRaster(reopened->raster, photo, composited, placement); !verified) {
        return std::unexpected(verified.error());
    }
    return std::move(reopened->raster);
}

}  // namespace quorlin
