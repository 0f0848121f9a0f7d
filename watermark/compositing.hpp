// Placing and blending the logo: layout, effective alpha, blending, the watermark patch.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "image/failure.hpp"
#include "image/pixel_patch.hpp"
#include "image/raster.hpp"
#include "watermark/watermark_settings.hpp"

namespace quorlin {

// The sizing and placement of a logo on a photo, before any pixel is touched.
struct MarkLayout {
    std::int64_t margin = 0;  // inset from the photo's edges: 1.5 % of the shorter side, at least 1
    std::int64_t maxW = 0;    // width limit: `size` percent of the photo width, inside the margins
    std::int64_t maxH = 0;    // height limit: 12 % of the photo height, inside the margins
    Placement placement;      // the logo's rectangle: aspect kept within rounding, anchored by `origin`
    friend bool operator==(const MarkLayout&, const MarkLayout&) = default;
};

// Sizes and places an lw x lh logo on a W x H photo (all at least 1). Real-to-integer steps round
// half away from zero and are clamped first, so any finite `size` is safe; a non-finite `size`
// counts as 3. The rectangle always lies inside the photo (markW <= W, markH <= H).
MarkLayout markLayout(std::int64_t W, std::int64_t H, std::int64_t lw, std::int64_t lh,
                      const WatermarkSettings& settings) noexcept;

using Rgba = std::array<std::uint8_t, 4>;

// The effective alpha of a mark pixel: round(markAlpha * opacity / 100), with `opacity` clamped
// to 0..100 first (NaN counts as 100).
std::uint8_t effectiveAlpha(std::uint8_t markAlpha, double opacity) noexcept;

// Straight-alpha source-over of a mark colour with effective alpha `a` onto a photo pixel, in
// exact integer arithmetic. With a = 0 the photo pixel is returned unchanged.
Rgba blendPixel(Rgba photo, Rgba mark, std::uint8_t a) noexcept;

// A watermark kept as the pixels it changes: `patch` covers exactly `placement` and holds the
// photo's pixels there with the logo blended in.
struct WatermarkPatch {
    PixelPatch patch;
    Placement placement;
};

// Puts `logo` (already cropped) onto `photo` without copying the photo: sized and placed by
// markLayout, resampled by resizedLogo into the photo's colour space, blended by blendPixel into a
// patch that starts as the photo's pixels under the rectangle. Every pixel outside `placement` is
// thus the photo's. Fails with the failures of resizedLogo, or with "Could not create image" when
// either raster is not well formed or the patch cannot be allocated.
std::expected<WatermarkPatch, Failure> watermarkPatch(const Raster& photo, const Raster& logo,
                                                      const WatermarkSettings& settings);

}  // namespace quorlin
