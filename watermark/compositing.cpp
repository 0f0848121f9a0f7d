#include "watermark/compositing.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "watermark/logo.hpp"

namespace quorlin {
namespace {

constexpr double marginFactor = 0.015;
constexpr double heightCapFactor = 0.12;
constexpr double percentDivisor = 100.0;
constexpr double sizeWhenNotFinite = 3.0;

// Rounds half away from zero. The value is clamped to +-2^62 first: llround of an out-of-range
// value is undefined, and the headroom keeps the integer steps that follow from overflowing.
std::int64_t rounded(double value) noexcept {
    constexpr double limit = 4611686018427387904.0;  // 2^62
    if (std::isnan(value)) return 0;
    return std::llround(std::clamp(value, -limit, limit));
}

// The placement's rows of the mark, blended into the rectangle's pixels.
// `pixels` is the top-left byte of the rectangle, `stride` the bytes per row of the buffer around it.
void blendInto(std::uint8_t* pixels, std::int64_t stride, const Raster& mark, const Placement& placement,
               double opacity) noexcept {
    std::array<std::uint8_t, 256> alphaOf{};
    for (unsigned a = 0; a < 256; ++a) alphaOf[a] = effectiveAlpha(static_cast<std::uint8_t>(a), opacity);
    const std::uint8_t* m = mark.pixels.data();
    for (std::int64_t ly = 0; ly < placement.h; ++ly) {
        std::uint8_t* p = pixels + ly * stride;
        for (std::int64_t lx = 0; lx < placement.w; ++lx, m += 4, p += 4) {
            const std::uint8_t a = alphaOf[m[3]];
            if (a == 0) continue;
            const Rgba out = blendPixel({p[0], p[1], p[2], p[3]}, {m[0], m[1], m[2], m[3]}, a);
            std::copy(out.begin(), out.end(), p);
        }
    }
}

// The logo resampled to its size on one photo, in the photo's colour space, and its place there.
struct PlacedMark {
    Raster mark;
    Placement placement;
};

// Both rasters are checked first: the blend indexes their bytes directly.
std::expected<PlacedMark, Failure> placedMark(const Raster& photo, const Raster& logo,
                                              const WatermarkSettings& settings) {
    if (!image(photo) || !image(logo)) return std::unexpected(Failure(failure_text::couldNotCreateImage));
    const Placement placement = markLayout(photo.w, photo.h, logo.w, logo.h, settings).placement;
    auto mark = resizedLogo(logo, placement.w, placement.h, photo.space);
    if (!mark) return std::unexpected(mark.error());
    return PlacedMark{std::move(*mark), placement};
}

}  // namespace

MarkLayout markLayout(std::int64_t W, std::int64_t H, std::int64_t lw, std::int64_t lh,
                      const WatermarkSettings& settings) noexcept {
    const double size = std::isfinite(settings.size) ? settings.size : sizeWhenNotFinite;
    MarkLayout layout;
    layout.margin = std::max<std::int64_t>(1, rounded(static_cast<double>(std::min(W, H)) * marginFactor));
    layout.maxW = std::max<std::int64_t>(
        1, std::min(rounded(static_cast<double>(W) * size / percentDivisor), W - 2 * layout.margin));
    layout.maxH = std::max<std::int64_t>(
        1, std::min(rounded(static_cast<double>(H) * heightCapFactor), H - 2 * layout.margin));
    const double scale = std::min(static_cast<double>(layout.maxW) / static_cast<double>(lw),
                                  static_cast<double>(layout.maxH) / static_cast<double>(lh));
    // lw * (maxW / lw) is maxW in exact arithmetic; the outer min only absorbs floating-point
    // error, which for limits beyond 2^52 could otherwise round past the limit.
    const std::int64_t markW =
        std::min(layout.maxW, std::max<std::int64_t>(1, rounded(static_cast<double>(lw) * scale)));
    const std::int64_t markH =
        std::min(layout.maxH, std::max<std::int64_t>(1, rounded(static_cast<double>(lh) * scale)));
    const auto [x, y] = origin(settings.position, W, H, markW, markH, layout.margin);
    layout.placement = Placement{x, y, markW, markH};
    return layout;
}

std::uint8_t effectiveAlpha(std::uint8_t markAlpha, double opacity) noexcept {
    // Outside 0..100 the blend below would leave its range; NaN has no order, so it gets the
    // settings' default of fully opaque.
    const double o = std::isnan(opacity) ? percentDivisor : std::clamp(opacity, 0.0, percentDivisor);
    return static_cast<std::uint8_t>(rounded(static_cast<double>(markAlpha) * o / percentDivisor));
}

Rgba blendPixel(Rgba photo, Rgba mark, std::uint8_t a) noexcept {
    if (a == 0) return photo;
    const std::uint32_t A = a;
    const std::uint32_t Ap = photo[3];
    const std::uint32_t D = A * 255u + Ap * (255u - A);
    Rgba out{};
    for (std::size_t c = 0; c < 3; ++c) {
        out[c] = static_cast<std::uint8_t>((mark[c] * A * 255u + photo[c] * Ap * (255u - A) + D / 2u) / D);
    }
    out[3] = static_cast<std::uint8_t>((D + 127u) / 255u);
    return out;
}

std::expected<WatermarkPatch, Failure> watermarkPatch(const Raster& photo, const Raster& logo,
                                                      const WatermarkSettings& settings) {
    auto mark = placedMark(photo, logo, settings);
    if (!mark) return std::unexpected(mark.error());
    const Placement& p = mark->placement;
    try {
        PixelPatch patch{p.x, p.y, p.w, p.h, PixelBytes(static_cast<std::size_t>(p.w * p.h * 4))};
        const auto rowBytes = static_cast<std::size_t>(p.w) * 4;
        for (std::int64_t y = 0; y < p.h; ++y) {
            const std::uint8_t* from = photo.pixels.data() + ((p.y + y) * photo.w + p.x) * 4;
            std::copy(from, from + rowBytes, patch.pixels.data() + static_cast<std::size_t>(y) * rowBytes);
        }
        blendInto(patch.pixels.data(), p.w * 4, mark->mark, p, settings.opacity);
        return WatermarkPatch{std::move(patch), p};
    } catch (const std::bad_alloc&) {
        return std::unexpected(Failure(failure_text::couldNotCreateImage));
    }
}

}  // namespace quorlin
