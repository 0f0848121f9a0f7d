// The PNG reader's two decoders taken one at a time, for tests and benchmarks that compare them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "image/image_source.hpp"

namespace quorlin::test_support {

// Which decoder a PNG source uses for its pixels. `automatic` is the product's own choice (the fast
// path for 8-bit, non-interlaced RGB and RGBA without a transparency key, libpng for everything
// else or whenever the fast path does not succeed); `libpngOnly` always uses libpng; `fastPathOnly`
// fails where the fast path does not apply or does not succeed.
enum class PngDecodePath { automatic, libpngOnly, fastPathOnly };

// Like openPngSource (nothing without the PNG signature), decoding through the chosen path.
std::unique_ptr<ImageSource> openPngSource(std::span<const std::uint8_t> bytes, PngDecodePath path);

}  // namespace quorlin::test_support
