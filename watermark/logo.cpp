/*
 * Trims a logo to the bounding box of its visible pixels, and separately scales a logo to a
 * requested size in a target colour space. Both leave their input untouched and return a new
 * raster or a Failure. Scaling runs in a fixed order: convert colours, premultiply, resample,
 * un-premultiply, then clear the invisible pixels.
 */
#include "watermark/logo.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "image/color_transform.hpp"
#include "image/premultiply.hpp"
#include "image/resample.hpp"

namespace quorlin {

std::expected<Raster, Failure> cropLogo(const Raster& logo) {
    // Tested before image() so that a logo without pixels is reported as transparent, not as
    // malformed.
    if (logo.w < 1 || logo.h < 1) return std::unexpected(Failure(failure_text::logoTransparent));
    if (!image(logo)) return std::unexpected(Failure(failure_text::couldNotCreateImage));
    // The bounds start inverted, so the first visible pixel sets all four. If there is none, maxX
    // stays -1, below minX, which is how the check after the loop detects it.
    std::int64_t minX = logo.w, maxX = -1, minY = logo.h, maxY = -1;
    const std::uint8_t* p = logo.pixels.data();
    for (std::int64_t y = 0; y < logo.h; ++y) {
        for (std::int64_t x = 0; x < logo.w; ++x, p += 4) {
            if (p[3] == 0) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    if (maxX < minX) return std::unexpected(Failure(failure_text::logoTransparent));
    // Both bounds are inclusive, hence the + 1: visible columns 1 to 2 give a width of 2.
    const std::int64_t w = maxX - minX + 1;
    const std::int64_t h = maxY - minY + 1;
    Raster cropped{w, h, PixelBytes(static_cast<std::size_t>(w * h * 4)), logo.space};
    std::uint8_t* out = cropped.pixels.data();
    for (std::int64_t y = minY; y <= maxY; ++y, out += w * 4) {
        const std::uint8_t* row = logo.pixels.data() + (y * logo.w + minX) * 4;
        std::copy(row, row + w * 4, out);
    }
    return cropped;
}

std::expected<Raster, Failure> resizedLogo(const Raster& logo, std::int64_t width, std::int64_t height,
                                           const ColorSpace& space) {
    constexpr std::int64_t byteLimit = std::numeric_limits<std::int64_t>::max() / 4;
    // Dividing avoids overflowing width * height * 4 while testing it, and the earlier height test
    // rules out division by zero.
    if (width < 1 || height < 1 || width > byteLimit / height) {
        return std::unexpected(Failure(failure_text::cannotResizeLogo));
    }
    const auto view = image(logo);
    if (!view) return std::unexpected(view.error());
    // A profile the colour engine cannot read means the logo has no image in its space, and a
    // target it cannot read means no drawing target in the photo's space.
    if (logo.space != space) {
        if (!isConvertibleColorSpace(logo.space)) return std::unexpected(Failure(failure_text::couldNotCreateImage));
        if (!isConvertibleColorSpace(space)) return std::unexpected(Failure(failure_text::cannotResizeLogo));
    }
    try {
        // The following steps work in place, so they need their own copy of the const logo.
        PixelBytes working(view->pixels.begin(), view->pixels.end());
        if (!convertColors(working, logo.space, space)) {
            return std::unexpected(Failure(failure_text::cannotResizeLogo));
        }
        // Comes after the conversion, which needs straight colours, and before resampling, so that
        // hidden colours of transparent pixels do not bleed into the edges.
        premultiplyInPlace(working);
        PixelBytes resized = resamplePremultiplied(working.data(), logo.w, logo.h, width, height);
        unpremultiplyInPlace(resized);
        for (std::size_t i = 0; i < resized.size(); i += 4) {
            if (resized[i + 3] == 0) resized[i] = resized[i + 1] = resized[i + 2] = 0;
        }
        return Raster{width, height, std::move(resized), space};
    } catch (const std::bad_alloc&) {
        return std::unexpected(Failure(failure_text::cannotResizeLogo));
    } catch (const std::length_error&) {
        // Standard containers throw this for a size beyond their maximum, which the byteLimit test
        // alone does not exclude.
        return std::unexpected(Failure(failure_text::cannotResizeLogo));
    }
}

}  // namespace quorlin
