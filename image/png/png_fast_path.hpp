// The PNG reader's fast path: image data inflated in one call and unfiltered in place.
#pragma once

// The PNG reader's fast path for the common camera-sized image: libdeflate inflates the whole
// image data in one call straight into the pixel buffer, and the rows are unfiltered in place,
// where libpng would inflate and unfilter row by row through its own buffers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "image/pixel_bytes.hpp"

namespace quorlin {

// The image data of an 8-bit, non-interlaced PNG of `channels` 3 (RGB) or 4 (RGBA), from the run of
// IDAT chunks that starts at `firstIdat` (the offset of its length field): every chunk of the run
// checked against its CRC, the zlib stream (Adler-32 checked) inflated to exactly height rows of
// 1 + width * channels bytes and unfiltered into rows of width * 4 bytes (RGB gets alpha 255).
// Nothing when a chunk does not fit, a CRC or the stream is wrong, the stream holds more or fewer
// bytes than the image, a row names an unknown filter, or a chunk of the run is longer than
// `longestChunk`. `afterImageData` receives the offset of the first chunk after the run. The
// caller has checked the size against its limit.
std::optional<PixelBytes> decodePngImageData(std::span<const std::uint8_t> file, std::size_t firstIdat,
                                             std::int64_t width, std::int64_t height, int channels,
                                             std::size_t longestChunk, std::size_t& afterImageData);

// The rows an image should hold: `count` consecutive RGBA rows from row `first`, a view or composed
// in `scratch`. Called from several threads at once, each with a scratch of its own.
using ExpectedRows = std::function<std::span<const std::uint8_t>(std::int64_t first, std::int64_t count,
                                                                 std::vector<std::uint8_t>& scratch)>;

// Whether the image data of an 8-bit non-interlaced RGBA PNG, from the run of IDAT chunks at
// `firstIdat`, holds exactly the rows `expected` gives, found without ever holding the image:
// every chunk checked as above, the stream banded (band_inflate.hpp) in bands of whole rows, and
// the bands inflated, unfiltered and compared side by side. A band is unfiltered from the row
// above it as expected, which is that row as it is unless the row itself differs from what is
// expected: so the image holds the rows exactly when every band does. False when a row differs,
// and also when the stream is not banded in whole rows or anything fails: only true is a
// finding. `afterImageData` as above.
bool imageDataHoldsRows(std::span<const std::uint8_t> file, std::size_t firstIdat, std::int64_t width,
                        std::int64_t height, std::size_t longestChunk, const ExpectedRows& expected,
                        std::size_t& afterImageData);

}  // namespace quorlin
