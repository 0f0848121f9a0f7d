// How large an image the decoders accept, and how much memory a codec library may take.
#pragma once

#include <cstdint>

namespace quorlin {

// The largest image, in pixels, that a decoder accepts. A photo's working rasters (decoded,
// upright, watermarked and re-read for verification: four full-size RGBA buffers) must fit in the
// memory the process may have (the machine's physical memory, or its address-space or data limit
// where one is set); a file declaring more is refused before anything is allocated.
std::int64_t maximumImagePixels() noexcept;

// The working memory, in bytes, that a codec library may take for itself while decoding one
// image (coefficient buffers, strips, tiles, decompressed chunks).
std::int64_t maximumDecoderMemory() noexcept;

// The largest file, in bytes, that can hold an image within maximumImagePixels(): its pixels at the
// widest sample layout any decoder reads (four 32-bit samples), with room for metadata. A larger
// file is refused without being read.
std::uint64_t maximumImageFileBytes() noexcept;

// True when width x height is a positive size within maximumImagePixels().
bool withinImageLimits(std::int64_t width, std::int64_t height) noexcept;

}  // namespace quorlin
