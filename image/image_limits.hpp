// How large an image one decode accepts, and how much memory its codec library may take.
#pragma once

#include <cstdint>

namespace quorlin {

// The limits one decode works within. A file declaring a larger image is refused before its
// pixels are allocated; a codec library that would need more working memory gives up.
struct ImageLimits {
    std::int64_t maximumPixels = 0;
    // The working memory, in bytes, that a codec library may take for itself while decoding one
    // image (coefficient buffers, strips, tiles, decompressed chunks).
    std::int64_t decoderMemory = 0;
    // The memory the limits were made for; no file larger than this is worth reading.
    std::int64_t memoryBytes = 0;

    // The limits for a process that may have `memoryBytes` of memory: a photo's working rasters
    // (decoded, upright, watermarked and re-read for verification: four full-size RGBA buffers)
    // fit in it, and a codec library may take a quarter of it. Never more than 2^31 pixels,
    // whatever the memory: no photo comes near it, and every size computation in the codecs stays
    // far from overflow.
    static ImageLimits forMemory(std::int64_t memoryBytes) noexcept;

    // forMemory(processMemoryBudget()): what any decode may take when the caller knows no more.
    static ImageLimits ofThisProcess() noexcept;

    // These limits, accepting no image of more than `pixels` pixels.
    [[nodiscard]] ImageLimits withAtMostPixels(std::int64_t pixels) const noexcept;

    // True when width x height is a positive size within maximumPixels.
    [[nodiscard]] bool admit(std::int64_t width, std::int64_t height) const noexcept;

    // The largest file, in bytes, that can hold an image within maximumPixels: its pixels at the
    // widest sample layout any decoder reads (four 32-bit samples), with room for metadata, and
    // never more than memoryBytes. A larger file is refused without being read.
    [[nodiscard]] std::uint64_t maximumFileBytes() const noexcept;
};

// The memory this process may have: the machine's physical memory, or less where a limit on its
// address space or data (ulimit -v, ulimit -d) says so. A container's limit is a file to read and
// is the file layer's to add.
std::int64_t processMemoryBudget() noexcept;

}  // namespace quorlin
