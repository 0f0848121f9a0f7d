#include "image/zlib_bands.hpp"

#include "image/deflate_splice.hpp"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <array>
#include <limits>
#include <memory>

namespace quorlin {
namespace {

constexpr std::uint32_t adlerModulus = 65521;

constexpr std::array<std::size_t, 4> isalLevelBufferSizes = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                                              ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// Room for incompressible input: stored blocks of at most 65,535 bytes with 5 header bytes each,
// plus the block headers and the flush marker.
std::size_t outputBound(std::size_t rawSize) { return rawSize + rawSize / 16000 * 5 + 1024; }

using CompressorHandle = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

bool deflateWithIsal(std::span<const std::uint8_t> raw, bool last, int level, std::vector<std::uint8_t>& out) {
    if (level < 0 || static_cast<std::size_t>(level) >= isalLevelBufferSizes.size()) return false;
    const std::size_t levelBufferSize = isalLevelBufferSizes[static_cast<std::size_t>(level)];
    auto levelBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(levelBufferSize);
    isal_zstream stream;
    isal_deflate_init(&stream);
    stream.level = static_cast<std::uint32_t>(level);
    stream.level_buf = levelBuffer.get();
    stream.level_buf_size = static_cast<std::uint32_t>(levelBufferSize);
    stream.gzip_flag = IGZIP_DEFLATE;
    // A full flush ends the band on a byte boundary after an empty stored block and keeps the
    // next band from referring back into this one.
    stream.flush = last ? NO_FLUSH : FULL_FLUSH;
    stream.end_of_stream = last ? 1 : 0;
    // ISA-L takes a mutable input pointer but only reads through it.
    stream.next_in = const_cast<std::uint8_t*>(raw.data());
    stream.avail_in = static_cast<std::uint32_t>(raw.size());

    out.resize(outputBound(raw.size()));
    int idleCalls = 0;
    for (;;) {
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<std::uint32_t>(out.size() - stream.total_out);
        if (isal_deflate(&stream) != COMP_OK) return false;
        const bool finished = last ? stream.internal_state.state == ZSTATE_END
                                   : stream.avail_in == 0 && stream.internal_state.state == ZSTATE_NEW_HDR;
        if (finished) break;
        if (stream.avail_out == 0) {
            out.resize(out.size() * 2);
        } else if (++idleCalls > 8) {
            return false;  // Neither input nor output moves: never spin.
        }
    }
    out.resize(stream.total_out);
    return true;
}

}  // namespace

struct BandDeflater::State {
    BandCompression compression;
    CompressorHandle compressor;
    // libdeflate's output goes here first (its worst-case size, never zero-filled); the band keeps
    // an exact-size copy.
    std::unique_ptr<std::uint8_t[]> scratch;
    std::size_t scratchSize = 0;
};

BandDeflater::BandDeflater(BandCompression compression) : state_(std::make_unique<State>()) {
    state_->compression = compression;
}
BandDeflater::BandDeflater(BandDeflater&&) noexcept = default;
BandDeflater& BandDeflater::operator=(BandDeflater&&) noexcept = default;
BandDeflater::~BandDeflater() = default;

std::optional<DeflatedBand> BandDeflater::deflate(std::span<const std::uint8_t> raw, bool last) {
    if (raw.size() > std::numeric_limits<std::uint32_t>::max() / 2) return std::nullopt;
    DeflatedBand band;
    band.rawSize = raw.size();
    band.adler = static_cast<std::uint32_t>(libdeflate_adler32(1, raw.data(), raw.size()));
    State& state = *state_;
    if (state.compression.engine == BandCompression::Engine::isal) {
        if (!deflateWithIsal(raw, last, state.compression.level, band.bytes)) return std::nullopt;
        return band;
    }
    // libdeflate compresses a whole buffer into a complete stream that ends with a final block;
    // walking it once finds that block, whose flag is cleared, and its end, where a sync flush
    // goes.
    if (!state.compressor) {
        state.compressor.reset(libdeflate_alloc_compressor(state.compression.level));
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

std::optional<DeflatedBand> deflateBand(std::span<const std::uint8_t> raw, bool last, BandCompression compression) {
    return BandDeflater(compression).deflate(raw, last);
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

std::array<std::uint8_t, 4> zlibStreamTrailer(std::uint32_t adler) {
    return {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
            static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
}

}  // namespace quorlin
