// What the PNG reader and writer share: signature, chunk layout and walk, CRC, filters, libdeflate.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "image/byte_order.hpp"
#include "image/handle.hpp"

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace quorlin {

// What the PNG reader and writer both know of the format: the signature, the chunk layout (a
// big-endian length, a four-letter type, the data, a CRC-32 of type and data), the row filters,
// and the libdeflate handles both sides compress and inflate with.

inline constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Whether `bytes` start with the PNG signature.
inline bool hasPngSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= pngSignature.size() && std::equal(pngSignature.begin(), pngSignature.end(), bytes.begin());
}

// The longest chunk data the format allows: 2^31 - 1 bytes.
inline constexpr std::uint32_t pngMaxChunkLength = 0x7FFFFFFF;

// The largest width or height the format allows.
inline constexpr std::int64_t pngMaxDimension = 0x7FFFFFFF;

// Length, type and CRC around a chunk's data.
inline constexpr std::size_t pngChunkOverhead = 12;

// The chunk types the reader and writer look for, as the four letters the file holds.
namespace png_chunk {
inline constexpr std::string_view ihdr = "IHDR";  // image header: size, depth, colour type
inline constexpr std::string_view plte = "PLTE";  // palette
inline constexpr std::string_view idat = "IDAT";  // image data, one zlib stream over all of them
inline constexpr std::string_view iend = "IEND";  // end of the file
inline constexpr std::string_view iccp = "iCCP";  // embedded ICC profile
inline constexpr std::string_view srgb = "sRGB";  // the sRGB colour space with a rendering intent
inline constexpr std::string_view exif = "eXIf";  // EXIF block
inline constexpr std::string_view actl = "acTL";  // animation control: the frame count
}  // namespace png_chunk

// Whether `type` (four bytes) is the chunk type `name`.
inline bool isChunkType(std::span<const std::uint8_t> type, std::string_view name) {
    return type.size() == 4 && name.size() == 4 && std::equal(name.begin(), name.end(), type.begin());
}

// The five PNG row filters, numbered as the filter-type byte that starts each filtered row.
enum class PngFilter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// The CRC-32 of `bytes` continued from `crc` (0 to start); empty bytes leave it unchanged.
std::uint32_t updateCrc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// One chunk as it lies in the file: where it starts (its length field), its type, its data and
// the CRC stored after it.
struct PngChunk {
    std::size_t offset = 0;
    std::span<const std::uint8_t> type;
    std::span<const std::uint8_t> data;
    std::uint32_t storedCrc = 0;

    bool is(std::string_view name) const { return isChunkType(type, name); }
    // The CRC covers the type and the data, which lie next to each other in the file.
    bool crcMatches() const { return updateCrc32(0, {type.data(), type.size() + data.size()}) == storedCrc; }
    // The offset of the chunk that follows.
    std::size_t end() const { return offset + data.size() + pngChunkOverhead; }
};

// The chunk whose length field is at `offset`; nothing when fewer than 12 bytes remain there,
// the length exceeds the format's limit or the chunk runs past the end of `bytes`. Reads only
// inside `bytes`.
std::optional<PngChunk> chunkAt(std::span<const std::uint8_t> bytes, std::size_t offset);

// Walks the chunk list after the signature, handing each whole chunk to `visit` until `visit`
// returns false or the list ends (IEND, the end of the bytes, or a chunk that does not fit).
template <class Visit>
void forEachChunk(std::span<const std::uint8_t> bytes, Visit&& visit) {
    std::size_t offset = pngSignature.size();
    while (const auto chunk = chunkAt(bytes, offset)) {
        if (!visit(*chunk) || chunk->is(png_chunk::iend)) return;
        offset = chunk->end();
    }
}

// libdeflate's free functions, reached through png_format.cpp so that libdeflate's header stays
// out of this one.
void freeDeflateCompressor(libdeflate_compressor* compressor) noexcept;
void freeDeflateDecompressor(libdeflate_decompressor* decompressor) noexcept;
using DeflateCompressor = std::unique_ptr<libdeflate_compressor, Deleter<freeDeflateCompressor>>;
using DeflateDecompressor = std::unique_ptr<libdeflate_decompressor, Deleter<freeDeflateDecompressor>>;

// A libdeflate compressor at `level` (1 to 12), or null when it cannot be made.
DeflateCompressor makeDeflateCompressor(int level);
// A libdeflate decompressor, or null when it cannot be made.
DeflateDecompressor makeDeflateDecompressor();

}  // namespace quorlin
