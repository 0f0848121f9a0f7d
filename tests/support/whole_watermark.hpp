// The watermark as a whole new raster, the oracle for the batch's patch form.
#pragma once

// The watermark as a whole new raster: the photo with the logo blended in, written pixel by pixel
// from the public steps (markLayout, resizedLogo, effectiveAlpha, blendPixel). Tests compare the
// batch's patch form against it; benchmarks measure what a full copy costs beside the patch.

#include <cstdint>
#include <expected>
#include <new>
#include <utility>

#include "image/failure.hpp"
#include "image/raster.hpp"
#include "watermark/compositing.hpp"
#include "watermark/logo.hpp"
#include "watermark/watermark_settings.hpp"

namespace quorlin {

// A watermarked photo and the rectangle that may differ from the input photo.
struct Watermarked {
    Raster raster;
    Placement placement;
};

// Blends `logo` (already cropped) into `photo`'s own buffer: sized and placed by markLayout,
// resampled by resizedLogo into the photo's colour space, blended by blendPixel. Fails with the
// failures of resizedLogo, or with "Could not create image" when either raster is not well formed;
// `photo` is then left as it was.
inline std::expected<Watermarked, Failure> watermark(Raster&& photo, const Raster& logo,
                                                     const WatermarkSettings& settings) {
    if (!image(photo) || !image(logo)) return std::unexpected(Failure(failure_text::couldNotCreateImage));
    const Placement p = markLayout(photo.w, photo.h, logo.w, logo.h, settings).placement;
    const auto mark = resizedLogo(logo, p.w, p.h, photo.space);
    if (!mark) return std::unexpected(mark.error());
    for (std::int64_t y = 0; y < p.h; ++y) {
        for (std::int64_t x = 0; x < p.w; ++x) {
            std::uint8_t* out = photo.pixels.data() + ((p.y + y) * photo.w + p.x + x) * 4;
            const std::uint8_t* m = mark->pixels.data() + (y * p.w + x) * 4;
            const Rgba blended = blendPixel({out[0], out[1], out[2], out[3]}, {m[0], m[1], m[2], m[3]},
                                            effectiveAlpha(m[3], settings.opacity));
            for (std::size_t c = 0; c < 4; ++c) out[c] = blended[c];
        }
    }
    return Watermarked{std::move(photo), p};
}

// The same on a copy of `photo`, which stays as it is.
inline std::expected<Watermarked, Failure> watermark(const Raster& photo, const Raster& logo,
                                                     const WatermarkSettings& settings) {
    try {
        Raster copy = photo;
        return watermark(std::move(copy), logo, settings);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Failure(failure_text::couldNotCreateImage));
    }
}

}  // namespace quorlin
