// Small Rasters built in code for tests, and their bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "image/pixel_patch.hpp"
#include "image/raster.hpp"

namespace quorlin::test_support {

// A Raster whose pixels are the given bytes (w * h * 4 of them), in sRGB unless told otherwise.
inline Raster rasterOf(std::int64_t w, std::int64_t h, std::initializer_list<std::uint8_t> bytes,
                       ColorSpace space = ColorSpace::sRGB()) {
    return Raster{w, h, PixelBytes(bytes.begin(), bytes.end()), std::move(space)};
}

// A w x h Raster where every pixel has a distinct colour: (x, y, x ^ y, 255) modulo 256, with
// the alpha byte overridden when `alpha` is below 255.
inline Raster patternRaster(std::int64_t w, std::int64_t h, std::uint8_t alpha = 255) {
    Raster raster{w, h, PixelBytes(static_cast<std::size_t>(w * h * 4)), ColorSpace::sRGB()};
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            auto* p = raster.pixels.data() + (y * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 7 + y);
            p[1] = static_cast<std::uint8_t>(y * 13 + x);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = alpha;
        }
    }
    return raster;
}

// patternRaster with every seventh byte varied, so that a JPEG of it has detail everywhere, as a
// photo does.
inline Raster variedPattern(std::int64_t w, std::int64_t h) {
    Raster raster = patternRaster(w, h);
    for (std::size_t i = 0; i < raster.pixels.size(); i += 7) {
        raster.pixels[i] = static_cast<std::uint8_t>(i * 40503u >> 11);
    }
    return raster;
}

inline std::vector<std::uint8_t> bytesOf(const Raster& raster) {
    return {raster.pixels.begin(), raster.pixels.end()};
}

// A new raster: `base` with `patch` (which fits inside it) laid over it, row by row.
inline Raster patched(const Raster& base, const PixelPatch& patch) {
    Raster copy = base;
    const auto rowBytes = static_cast<std::size_t>(patch.w) * 4;
    for (std::int64_t y = 0; y < patch.h; ++y) {
        const auto from = patch.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * rowBytes);
        const auto to = copy.pixels.begin() + static_cast<std::ptrdiff_t>(((patch.y + y) * base.w + patch.x) * 4);
        std::copy(from, from + static_cast<std::ptrdiff_t>(rowBytes), to);
    }
    return copy;
}

}  // namespace quorlin::test_support
