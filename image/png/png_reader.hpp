// The PNG source, with a choice between libpng and the fast path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "image/image_source.hpp"
#include "image/png/png_fast_path.hpp"

namespace quorlin {

// The PNG reader's two decoders of the first image; openPngSource's source takes the fast path
// and falls back to libpng whenever it gives nothing. Both read the header and every chunk before
// the image data with libpng, so that IHDR checks, iCCP, sRGB and eXIf keep libpng's rules, and
// both give nothing for a file whose chunk list does not reach the image data.

// The fast path (png_fast_path.hpp): the image data inflated in one call and unfiltered here.
// Nothing when the file is not 8-bit non-interlaced RGB or RGBA without a transparency key, or
// when anything fails: libpng then decodes the file and decides.
std::optional<DecodedSamples> decodePngFastPath(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

// libpng row by row, for every file the fast path leaves. Nothing when libpng fails, the image
// exceeds `limits` or its samples do not fit in memory.
std::optional<DecodedSamples> decodePngWithLibpng(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

// Whether decoding `bytes` would give a `width` x `height` image of exactly the rows `expected`
// gives, confirmed without holding the image, for the PNGs this system writes: 8-bit RGBA, not
// interlaced, one frame, the image data in bands (imageDataHoldsRows), and every check of the fast
// path passed on the way. False when a row differs and whenever it cannot tell: only true is a
// finding, and a false is for decoding the whole to settle.
bool pngHoldsRows(std::span<const std::uint8_t> bytes, std::int64_t width, std::int64_t height,
                  const ExpectedRows& expected, const ImageLimits& limits);

}  // namespace quorlin
