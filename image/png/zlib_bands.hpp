// Compressing a zlib stream band by band on libdeflate, and joining the bands.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorlin {

// One band of a zlib stream that is compressed band by band (each band on its own, so bands can
// be compressed in parallel) and joined in order: the bytes of its deflate blocks, the Adler-32 of
// its raw bytes and the raw byte count. A band that is not the last ends on a byte boundary with
// no final block, so the next band's blocks can follow it directly.
struct DeflatedBand {
    std::vector<std::uint8_t> bytes;
    std::uint32_t adler = 1;
    std::uint64_t rawSize = 0;
};

// The two bytes that open the joined zlib stream (deflate, 32 KiB window).
std::span<const std::uint8_t, 2> zlibStreamHeader();

// Compresses bands one after another with libdeflate at one level (1 to 12), reusing its
// compressor and output buffer (one per thread). Each band's stream is made continuable by
// walking it once (deflate_splice.hpp).
class BandDeflater {
public:
    explicit BandDeflater(int level);
    BandDeflater(BandDeflater&&) noexcept;
    BandDeflater& operator=(BandDeflater&&) noexcept;
    ~BandDeflater();

    // Compresses `raw` as one band; `last` marks the band that ends the stream. Nothing when the
    // compressor fails.
    std::optional<DeflatedBand> deflate(std::span<const std::uint8_t> raw, bool last);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The Adler-32 of two byte runs one after the other, from the Adler-32 of each and the length
// of the second.
std::uint32_t combineAdler(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize);

// The four bytes that close the joined zlib stream: its Adler-32, big-endian.
std::array<std::uint8_t, 4> zlibStreamTrailer(std::uint32_t adler);

}  // namespace quorlin
