#include "image/png/zlib_bands.hpp"

#include <libdeflate.h>

#include <limits>

#include "image/byte_order.hpp"
#include "image/png/deflate_splice.hpp"
#include "image/png/png_format.hpp"

namespace quorlin {
namespace {

constexpr std::uint32_t adlerModulus = 65521;

}  // namespace

struct BandDeflater::State {
    int level = 1;
    DeflateCompressor compressor;
    // libdeflate's output goes here first (its worst-case size, never zero-filled); the band keeps
    // an exact-size copy.
    std::unique_ptr<std::uint8_t[]> scratch;
    std::size_t scratchSize = 0;
};

BandDeflater::BandDeflater(int level) : state_(std::make_unique<State>()) { state_->level = level; }
BandDeflater::BandDeflater(BandDeflater&&) noexcept = default;
BandDeflater& BandDeflater::operator=(BandDeflater&&) noexcept = default;
BandDeflater::~BandDeflater() = default;

std::optional<DeflatedBand> BandDeflater::deflate(std::span<const std::uint8_t> raw, bool last) {
    if (raw.size() > std::numeric_limits<std::uint32_t>::max() / 2) return std::nullopt;
    DeflatedBand band;
    band.rawSize = raw.size();
    band.adler = static_cast<std::uint32_t>(libdeflate_adler32(1, raw.data(), raw.size()));
    State& state = *state_;
    // libdeflate compresses a whole buffer into a complete stream that ends with a final block;
    // walking it once finds that block, whose flag is cleared, and its end, where a sync flush
    // goes.
    if (!state.compressor) {
        state.compressor = makeDeflateCompressor(state.level);
        if (!state.compressor) return std::nullopt;
    }
    const std::size_t bound = libdeflate_deflate_compress_bound(state.compressor.get(), raw.size());
    if (bound > state.scratchSize) {
        state.scratch = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
        state.scratchSize = bound;
    }
    const std::size_t size =
        libdeflate_deflate_compress(state.compressor.get(), raw.data(), raw.size(), state.scratch.get(), bound);
    if (size == 0) return std::nullopt;
    // Room for the sync flush that makes the stream continuable.
    band.bytes.reserve(size + 5);
    band.bytes.assign(state.scratch.get(), state.scratch.get() + size);
    if (!last && !makeStreamContinuable(band.bytes)) return std::nullopt;
    return band;
}

std::span<const std::uint8_t, 2> zlibStreamHeader() {
    // CMF 0x78: deflate with a 32 KiB window; FLG 0x01: fastest compression, and
    // (CMF * 256 + FLG) divisible by 31.
    static constexpr std::uint8_t header[2] = {0x78, 0x01};
    return std::span<const std::uint8_t, 2>(header);
}

std::uint32_t combineAdler(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize) {
    // The Adler-32 sums of the joined run follow from the two pairs of sums: the low sum adds up,
    // the high sum gains the first low sum once for every byte of the second run.
    const std::uint64_t length = secondSize % adlerModulus;
    const std::uint64_t firstLow = first & 0xffff, firstHigh = first >> 16;
    const std::uint64_t secondLow = second & 0xffff, secondHigh = second >> 16;
    const std::uint64_t low = (firstLow + secondLow + adlerModulus - 1) % adlerModulus;
    const std::uint64_t high = (firstHigh + secondHigh + length * firstLow + adlerModulus - length) % adlerModulus;
    return static_cast<std::uint32_t>(low | (high << 16));
}

std::array<std::uint8_t, 4> zlibStreamTrailer(std::uint32_t adler) { return bigEndianBytes(adler); }

}  // namespace quorlin
