/*
 * Checks that separately compressed bands, set between one header and one trailer, form a zlib
 * stream that zlib itself can inflate. Generated bytes are cut into bands, and the checksums of
 * the bands are folded from left to right into the value that the trailer carries. The inflated
 * result is compared with the input. A second test checks the checksum folding alone against
 * zlib's own Adler-32 over the whole data.
 */
#include "image/png/zlib_bands.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <vector>

#include "support/zlib_band.hpp"

namespace quorlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compressible bytes stay within 0 to 8: a step of 0 to 6 that changes every 97 bytes, plus noise
// of 0 to 2. At index 200 the step is 2, so the byte is 2, 3 or 4. The same seed gives the same
// bytes on every run.
Bytes sampleData(std::size_t size, bool compressible, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = compressible ? static_cast<std::uint8_t>((i / 97) % 7 + random() % 3) : static_cast<std::uint8_t>(random());
    }
    return data;
}

// Joins the bands of `data` cut at `cuts` into one zlib stream.
std::optional<Bytes> joinedStream(const Bytes& data, const std::vector<std::size_t>& cuts, int level) {
    const auto header = zlibStreamHeader();
    Bytes stream(header.begin(), header.end());
    std::uint32_t adler = 1;
    std::size_t start = 0;
    // The loop runs once more than there are cuts, so the last band ends at the end of the data;
    // no cuts means one band.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : data.size();
        const auto band = test_support::deflateBand(std::span(data).subspan(start, end - start), i == cuts.size(), level);
        if (!band) return std::nullopt;
        EXPECT_EQ(band->rawSize, end - start);
        // Folding needs the raw length of the band being appended, not its compressed length.
        adler = i == 0 ? band->adler : combineAdler(adler, band->adler, band->rawSize);
        stream.insert(stream.end(), band->bytes.begin(), band->bytes.end());
        start = end;
    }
    const auto trailer = zlibStreamTrailer(adler);
    stream.insert(stream.end(), trailer.begin(), trailer.end());
    return stream;
}

TEST(ZlibBands, JoinedBandsInflateAsOneStreamWithItsAdler) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> cuts;
    };
    // Cuts are offsets, not lengths: 1, 2 and 999 in 1000 bytes give bands of 1, 1, 997 and 1
    // bytes.
    const Case cases[] = {
        {1, {}},
        {2, {1}},
        {1000, {1, 2, 999}},
        {300'000, {65'535, 65'536, 200'000}},
        {3'000'000, {1'000'000, 2'500'000}},
    };
    const int levels[] = {1, 6, 12};
    std::uint32_t seed = 5;
    for (const int level : levels)
    for (const auto& c : cases) {
        for (const bool compressible : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "level " << level << ", "
                                              << c.size << " bytes, " << c.cuts.size() + 1 << " bands, compressible " << compressible);
            const Bytes data = sampleData(c.size, compressible, seed++);
            const auto stream = joinedStream(data, c.cuts, level);
            ASSERT_TRUE(stream.has_value());
            // zlib checks the header, the block structure and the Adler-32 trailer.
            Bytes out(data.size() + 1);
            z_stream z{};
            ASSERT_EQ(inflateInit(&z), Z_OK);
            z.next_in = const_cast<Bytef*>(stream->data());
            z.avail_in = static_cast<uInt>(stream->size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            // A single Z_FINISH call suffices because all input and enough output space are
            // present. The spare output byte lets a result one byte too long show up in the
            // comparison.
            EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
            EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
            out.resize(z.total_out);
            inflateEnd(&z);
            EXPECT_TRUE(out == data);
        }
    }
}

TEST(ZlibBands, CombinedAdlerMatchesZlib) {
    const Bytes data = sampleData(200'000, false, 9);
    // Cut 0 makes the first checksum 1, the Adler-32 of no bytes, and cut 199,999 leaves one byte
    // for the second part.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{65'521}, std::size_t{65'522}, std::size_t{199'999}}) {
        SCOPED_TRACE(cut);
        const auto first = adler32(1, data.data(), static_cast<uInt>(cut));
        const auto second = adler32(1, data.data() + cut, static_cast<uInt>(data.size() - cut));
        const auto whole = adler32(1, data.data(), static_cast<uInt>(data.size()));
        EXPECT_EQ(combineAdler(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second), data.size() - cut), whole);
    }
    // All 0xff bytes push both sums to their largest values.
    const Bytes ones(100'000, 0xff);
    const auto half = static_cast<std::uint32_t>(adler32(1, ones.data(), 50'000));
    // Both halves hold identical bytes and both checksums start from 1, so one value serves for
    // both.
    EXPECT_EQ(combineAdler(half, half, 50'000), adler32(1, ones.data(), 100'000));
}

}  // namespace
}  // namespace quorlin
