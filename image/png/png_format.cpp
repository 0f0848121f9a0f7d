/*
 * Slices chunks out of the caller's bytes with bounds checks and no copying, and wraps the
 * libdeflate calls for CRC-32 and for making and freeing handles.
 */
#include "image/png/png_format.hpp"

#include <libdeflate.h>

namespace quorlin {

std::uint32_t updateCrc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    // libdeflate_crc32 answers the initial value for a null buffer, so empty runs are skipped.
    if (bytes.empty()) return crc;
    return static_cast<std::uint32_t>(libdeflate_crc32(crc, bytes.data(), bytes.size()));
}

std::optional<PngChunk> chunkAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // The offset is tested first because sizes are unsigned: past the end, the subtraction would
    // wrap to a huge count and pass.
    if (offset > bytes.size() || bytes.size() - offset < pngChunkOverhead) return std::nullopt;
    const std::uint32_t length = readBigEndian32(bytes.data() + offset);
    // At least 12 bytes remain here, so this cannot wrap; with 20 left, a length of 8 fits and 9
    // does not.
    if (length > pngMaxChunkLength || length > bytes.size() - offset - pngChunkOverhead) return std::nullopt;
    // The spans point into `bytes`, which must outlive the chunk; the stored CRC is only read
    // here, and crcMatches compares it.
    return PngChunk{offset, bytes.subspan(offset + 4, 4), bytes.subspan(offset + 8, length),
                    readBigEndian32(bytes.data() + offset + 8 + length)};
}

void freeDeflateCompressor(libdeflate_compressor* compressor) noexcept { libdeflate_free_compressor(compressor); }

void freeDeflateDecompressor(libdeflate_decompressor* decompressor) noexcept {
    libdeflate_free_decompressor(decompressor);
}

DeflateCompressor makeDeflateCompressor(int level) { return DeflateCompressor(libdeflate_alloc_compressor(level)); }

DeflateDecompressor makeDeflateDecompressor() { return DeflateDecompressor(libdeflate_alloc_decompressor()); }

}  // namespace quorlin
