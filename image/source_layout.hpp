// How a decoder describes its samples, and turning them into a Raster.
#pragma once

#include <cstdint>
#include <expected>

#include "image/color_space.hpp"
#include "image/failure.hpp"
#include "image/pixel_bytes.hpp"
#include "image/raster.hpp"

namespace quorlin {

// The colour model of a decoded bitmap's colour space; `none` when the bitmap has no colour space.
enum class ColorModel { rgb, monochrome, cmyk, lab, indexed, other, none };

// How alpha is stored in a decoded bitmap's pixels.
enum class AlphaInfo { none, premultipliedLast, premultipliedFirst, last, first, noneSkipLast, noneSkipFirst, only };

// Byte order of a decoded bitmap's pixels. `little32` swaps the bytes of a 32-bit pixel.
enum class ByteOrder { standard, little16, little32, big16, big32 };

// A decoder's truthful description of the first image's samples as it hands them over.
struct SourceLayout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int bitsPerComponent = 8;
    int bitsPerPixel = 32;
    std::int64_t bytesPerRow = 0;
    ColorModel model = ColorModel::rgb;
    AlphaInfo alphaInfo = AlphaInfo::last;
    ByteOrder byteOrder = ByteOrder::standard;
};

// Turns decoded samples of any layout into the Raster layout, running the decoder's checks in
// order: bits per component other than 8 ("Only 8-bit photos supported; ..."), a model other than
// RGB or monochrome ("RGB or grayscale image required; ..."), missing or short sample bytes
// ("Image pixels unavailable"), bytes per pixel outside 1-2 (gray) or 3-4 (RGB) ("Unsupported
// pixel layout"). Premultiplied samples are un-premultiplied; a gray source is expanded to
// R = G = B; a source without alpha gets A = 255. `space` is the Raster's colour space. Samples
// that already are straight RGBA with stride width * 4 are adopted without a copy.
std::expected<Raster, Failure> rasterFromSamples(const SourceLayout& layout, PixelBytes&& samples, ColorSpace space);

}  // namespace quorlin
