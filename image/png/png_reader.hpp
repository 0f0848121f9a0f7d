// The PNG source, with a choice between libpng and the fast path.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "image/image_source.hpp"

namespace quorlin {

// Which decoder a PNG source uses for its pixels. `automatic` takes the fast path for 8-bit,
// non-interlaced RGB and RGBA without a transparency key and libpng for everything else or
// whenever the fast path does not succeed; `libpngOnly` always uses libpng; `fastPathOnly` fails
// where the fast path does not apply or does not succeed (for tests and benchmarks).
enum class PngDecodePath { automatic, libpngOnly, fastPathOnly };

// Like openPngSource, decoding through the chosen path.
std::unique_ptr<ImageSource> openPngSource(std::span<const std::uint8_t> bytes, PngDecodePath path);

}  // namespace quorlin
