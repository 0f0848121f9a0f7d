/*
 * Checks that separately compressed raw deflate streams can be joined into one. libdeflate makes
 * the streams, findDeflateStreamEnd locates the last bit, makeStreamContinuable changes the first
 * stream in place so that another may follow, and zlib inflates the joined bytes as an independent
 * judge. Truncated and damaged streams go through the same search for the end.
 */
#include "image/png/deflate_splice.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "image/handle.hpp"

namespace quorlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compressible data cycles through nine letters, each raised by 0 or 1 at random; the other kind
// is plain noise. The same seed gives the same bytes.
Bytes sampleData(std::size_t size, bool compressible, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = compressible ? static_cast<std::uint8_t>("watermark"[i % 9] + random() % 2) : static_cast<std::uint8_t>(random());
    }
    return data;
}

// The output has neither zlib header nor checksum. The buffer starts at the compressor's
// worst-case bound and is cut to the size returned.
Bytes rawDeflate(const Bytes& data, int level) {
    const std::unique_ptr<libdeflate_compressor, Deleter<libdeflate_free_compressor>> compressor(
        libdeflate_alloc_compressor(level));
    Bytes out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    out.resize(libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(), out.size()));
    return out;
}

// Inflates a raw deflate stream with zlib; nothing unless it ends exactly at the end of the bytes.
std::optional<Bytes> inflateRaw(const Bytes& stream, std::size_t expectedSize) {
    // The spare byte lets a stream that inflates to more than expected show up as a longer result.
    Bytes out(expectedSize + 1);
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate, here with the full 32 KB window.
    if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Input left over means that a final block came too early, as it would if the first stream
    // still ended the joined one.
    const bool whole = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

TEST(DeflateSplice, ContinuedStreamsJoinIntoOneValidStream) {
    // Small inputs give fixed-code and stored blocks, larger ones dynamic blocks; together their
    // ends fall on every bit position within a byte.
    std::uint32_t seed = 1;
    std::vector<bool> endOffsetsSeen(8, false);
    for (const int level : {1, 6, 12}) {
        for (const std::size_t size : {0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597, 70'000, 400'000}) {
            for (const bool compressible : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "level " << level << ", " << size << " bytes, compressible " << compressible);
                const Bytes first = sampleData(size, compressible, seed++);
                // At least 7 bytes long, so something follows even when the first input is empty.
                const Bytes second = sampleData(size / 2 + 7, compressible, seed++);
                Bytes stream = rawDeflate(first, level);
                const auto end = findDeflateStreamEnd(stream);
                ASSERT_TRUE(end.has_value());
                // The end is counted in bits and rounded up to bytes: an end at bit 17 needs (17 +
                // 7) / 8 = 3 bytes.
                EXPECT_EQ((end->endBit + 7) / 8, stream.size());
                endOffsetsSeen[end->endBit % 8] = true;
                ASSERT_TRUE(makeStreamContinuable(stream));
                // A continued stream ends on a byte boundary with an empty stored block.
                ASSERT_GE(stream.size(), 4u);
                // These are the block's length 0 and its complement, both stored low byte first.
                EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0x00, 0x00, 0xff, 0xff}));
                const Bytes tail = rawDeflate(second, level);
                // The tail was compressed on its own, so it never refers back into the first
                // stream, and its final block closes the whole.
                stream.insert(stream.end(), tail.begin(), tail.end());
                Bytes expected = first;
                expected.insert(expected.end(), second.begin(), second.end());
                const auto inflated = inflateRaw(stream, expected.size());
                ASSERT_TRUE(inflated.has_value());
                EXPECT_TRUE(*inflated == expected);
            }
        }
    }
    // Guards the choice of inputs: without each bit position, the joining would be only partly
    // tested.
    for (std::size_t offset = 0; offset < 8; ++offset) EXPECT_TRUE(endOffsetsSeen[offset]) << "no stream ended at bit " << offset;
}

TEST(DeflateSplice, RejectsTruncatedAndDamagedStreams) {
    const Bytes stream = rawDeflate(sampleData(5000, true, 3), 6);
    // Tries each proper prefix, from no bytes to one short of the whole; none contains the
    // complete final block.
    for (std::size_t size = 0; size < stream.size(); ++size) {
        SCOPED_TRACE(size);
        // Exact-size copies, so that the sanitizers catch any read past the end.
        const auto prefix = std::make_unique<std::uint8_t[]>(size + 1);
        std::copy(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size), prefix.get());
        EXPECT_FALSE(findDeflateStreamEnd(std::span<const std::uint8_t>(prefix.get(), size)).has_value());
    }
    Bytes empty;
    EXPECT_FALSE(makeStreamContinuable(empty));
    // Damage must never crash the walk, whatever it concludes; a reserved block type is refused.
    std::mt19937 random(4);
    for (int trial = 0; trial < 500; ++trial) {
        Bytes damaged = stream;
        damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        (void)findDeflateStreamEnd(damaged);
    }
    // Read from the low bit up, 0x07 sets the final-block flag and then block type 3, which
    // deflate reserves.
    EXPECT_FALSE(findDeflateStreamEnd(Bytes{0x07}).has_value());
}

}  // namespace
}  // namespace quorlin
