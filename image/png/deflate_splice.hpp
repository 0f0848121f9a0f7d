// Ending a complete raw deflate stream so that other blocks may follow it.
#pragma once

// Why this exists: the encoder compresses the image in bands on every core and joins them into one
// zlib stream, so every band but the last must end on a byte boundary without a final block.
// libdeflate compresses only whole buffers into complete streams (final block set, no flush) and
// is the compressor that meets the size target at an affordable cost; zlib's own flushes are
// about ten times slower, and ISA-L, which can flush, writes files about a tenth larger. So each
// band's stream is walked once to find its final block, whose flag is cleared, and its end, where
// an empty stored block goes. The walk skips symbols without producing data and costs about a
// quarter of level-1 compression; a libdeflate that could end a band itself would remove it, at
// the price of carrying a fork of the library.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorlin {

// Where the last block of a raw deflate stream starts and where the stream ends, in bits from
// the start of its first byte (bits counted least significant first, as deflate packs them).
struct DeflateStreamEnd {
    std::uint64_t finalBlockBit = 0;
    std::uint64_t endBit = 0;
};

// Walks the blocks of a complete raw deflate stream (without producing its data) to find its
// final block and its end. Nothing when the stream is malformed or incomplete.
std::optional<DeflateStreamEnd> findDeflateStreamEnd(std::span<const std::uint8_t> stream);

// Turns a complete raw deflate stream, as a whole-buffer compressor writes it, into a piece that
// other deflate blocks may follow: clears the final-block flag and ends it on a byte boundary
// with an empty stored block (a sync flush). False when the stream is malformed.
bool makeStreamContinuable(std::vector<std::uint8_t>& stream);

}  // namespace quorlin
