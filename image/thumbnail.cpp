#include "image/thumbnail.hpp"

#include <algorithm>
#include <atomic>

#include "image/decode.hpp"
#include "image/orientation.hpp"
#include "image/premultiply.hpp"
#include "image/resample.hpp"
#include "image/two_halves.hpp"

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

// On a strong reduction the image is first shrunk by whole boxes to about twice the target size
// or more: a 24-MP photo then costs one pass over its bytes instead of a Lanczos kernel tens of
// pixels wide, and the Lanczos step that follows still has room to filter.
constexpr std::int64_t lanczosHeadroom = 2;

Raster reducedFromPremultiplied(const std::uint8_t* premultiplied, std::int64_t w, std::int64_t h,
                                const ColorSpace& space, std::int64_t maxPixelSize) {
    const Size target = fittedSize(w, h, maxPixelSize);
    const std::int64_t boxes = std::min(w / target.w, h / target.h) / lanczosHeadroom;
    PixelBytes out;
    if (boxes >= 2) {
        const PixelBytes shrunk = shrinkByBoxes(premultiplied, w, h, boxes);
        out = resamplePremultiplied(shrunk.data(), (w + boxes - 1) / boxes, (h + boxes - 1) / boxes, target.w,
                                    target.h);
    } else {
        out = resamplePremultiplied(premultiplied, w, h, target.w, target.h);
    }
    unpremultiplyInPlace(out);
    return Raster{target.w, target.h, std::move(out), space};
}

// Resampling works on premultiplied pixels so that transparent pixels lend no colour to their
// neighbours; `pixels` is consumed.
Raster reduced(PixelBytes pixels, std::int64_t w, std::int64_t h, const ColorSpace& space, std::int64_t maxPixelSize) {
    premultiplyInPlace(pixels);
    return reducedFromPremultiplied(pixels.data(), w, h, space, maxPixelSize);
}

bool isOpaque(const PixelBytes& rgba) {
    std::atomic<bool> opaque{true};
    inTwoHalves(static_cast<std::int64_t>(rgba.size() / 4), [&](std::int64_t first, std::int64_t end) noexcept {
        for (auto i = static_cast<std::size_t>(first) * 4 + 3; i < static_cast<std::size_t>(end) * 4; i += 4) {
            if (rgba[i] != 255) {
                opaque.store(false);
                return;
            }
        }
    });
    return opaque.load();
}

bool smallEnough(const Raster& raster, std::int64_t maxPixelSize) {
    return std::max(raster.w, raster.h) <= maxPixelSize;
}

}  // namespace

std::expected<Raster, Failure> thumbnail(std::span<const std::uint8_t> file, std::int64_t maxPixelSize,
                                         const ImageLimits& limits) {
    const std::int64_t limit = std::max<std::int64_t>(1, maxPixelSize);
    auto decoded = decodeReduced(file, limit, limits);
    if (!decoded) return std::unexpected(decoded.error());
    Raster upright = oriented(std::move(decoded->raster), decoded->orientation);
    if (smallEnough(upright, limit)) return upright;
    return reduced(std::move(upright.pixels), upright.w, upright.h, upright.space, limit);
}

Raster thumbnailOf(const Raster& upright, std::int64_t maxPixelSize) {
    const std::int64_t limit = std::max<std::int64_t>(1, maxPixelSize);
    if (smallEnough(upright, limit)) return upright;
    // Opaque pixels are their own premultiplied form: resample them where they lie, without a copy.
    if (isOpaque(upright.pixels)) {
        return reducedFromPremultiplied(upright.pixels.data(), upright.w, upright.h, upright.space, limit);
    }
    return reduced(upright.pixels, upright.w, upright.h, upright.space, limit);
}

}  // namespace quorlin
