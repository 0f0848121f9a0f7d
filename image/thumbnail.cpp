#include "image/thumbnail.hpp"

#include <algorithm>

#include "image/decode.hpp"
#include "image/orientation.hpp"
#include "image/premultiply.hpp"
#include "image/resample.hpp"

namespace quorlin {

namespace {

struct Size {
    std::int64_t w, h;
};

// The longer side becomes exactly `longSide`; the shorter keeps the aspect ratio, rounded to the
// nearest pixel (halves up) and at least 1.
Size fittedSize(std::int64_t w, std::int64_t h, std::int64_t longSide) {
    const auto scaled = [&](std::int64_t side, std::int64_t longest) {
        return std::max<std::int64_t>(1, (2 * side * longSide + longest) / (2 * longest));
    };
    if (w >= h) return {longSide, scaled(h, w)};
    return {scaled(w, h), longSide};
}

// Resampling works on premultiplied pixels so that transparent pixels lend no colour to their
// neighbours; `pixels` is consumed.
Raster reduced(PixelBytes pixels, std::int64_t w, std::int64_t h, const ColorSpace& space, std::int64_t maxPixelSize) {
    const Size target = fittedSize(w, h, maxPixelSize);
    premultiplyInPlace(pixels);
    PixelBytes out = resamplePremultiplied(pixels.data(), w, h, target.w, target.h);
    unpremultiplyInPlace(out);
    return Raster{target.w, target.h, std::move(out), space};
}

bool smallEnough(const Raster& raster, std::int64_t maxPixelSize) {
    return std::max(raster.w, raster.h) <= maxPixelSize;
}

}  // namespace

std::expected<Raster, Failure> thumbnail(const std::filesystem::path& file, std::int64_t maxPixelSize) {
    const std::int64_t limit = std::max<std::int64_t>(1, maxPixelSize);
    auto decoded = decodeReduced(file, limit);
    if (!decoded) return std::unexpected(decoded.error());
    Raster upright = oriented(std::move(decoded->raster), decoded->orientation);
    if (smallEnough(upright, limit)) return upright;
    return reduced(std::move(upright.pixels), upright.w, upright.h, upright.space, limit);
}

Raster thumbnailOf(const Raster& upright, std::int64_t maxPixelSize) {
    const std::int64_t limit = std::max<std::int64_t>(1, maxPixelSize);
    if (smallEnough(upright, limit)) return upright;
    return reduced(upright.pixels, upright.w, upright.h, upright.space, limit);
}

}  // namespace quorlin
