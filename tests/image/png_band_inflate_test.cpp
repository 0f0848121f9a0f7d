#include "image/png/band_inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "image/png/png_encoder.hpp"
#include "image/png/zlib_bands.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"
#include "support/zlib_band.hpp"

namespace quorlin {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pieces = std::vector<Bytes>;

Bytes sampleData(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    // Runs that repeat within a band and across bands, with noise between them.
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = (i / 300) % 3 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i % 251);
    }
    return data;
}

// The zlib stream of `data` as the band encoder writes it, one piece per band: the header opens
// the first piece, the Adler-32 closes the last.
Pieces bandPieces(const Bytes& data, const std::vector<std::size_t>& cuts) {
    Pieces pieces;
    std::uint32_t adler = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : data.size();
        const bool last = i == cuts.size();
        const auto band = test_support::deflateBand(std::span(data).subspan(start, end - start), last, 3);
        EXPECT_TRUE(band.has_value());
        if (!band) return {};
        adler = i == 0 ? band->adler : combineAdler(adler, band->adler, band->rawSize);
        Bytes piece;
        if (i == 0) piece.assign(zlibStreamHeader().begin(), zlibStreamHeader().end());
        piece.insert(piece.end(), band->bytes.begin(), band->bytes.end());
        if (last) {
            const auto trailer = zlibStreamTrailer(adler);
            piece.insert(piece.end(), trailer.begin(), trailer.end());
        }
        pieces.push_back(std::move(piece));
        start = end;
    }
    return pieces;
}

// What inflateBands gives for the pieces into an output of `size` bytes.
std::optional<Bytes> inflated(const Pieces& pieces, std::size_t size) {
    std::vector<std::span<const std::uint8_t>> views(pieces.begin(), pieces.end());
    Bytes out(size, 0xEE);
    if (!inflateBands(views, out)) return std::nullopt;
    return out;
}

// The pieces joined, inflated in one piece by zlib: nothing when zlib finds the stream damaged.
std::optional<Bytes> inflatedByZlib(const Pieces& pieces, std::size_t size) {
    Bytes joined;
    for (const auto& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    Bytes out(size + 1);
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &length, joined.data(), static_cast<uLong>(joined.size())) != Z_OK) return std::nullopt;
    out.resize(length);
    return out;
}

TEST(InflateBands, BandsInflateSideBySideToWhatOneInflateGives) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> cuts;
    };
    const Case cases[] = {
        {2, {1}},
        {1000, {100, 200, 300, 400, 500, 600, 700, 800, 900}},
        {1000, {400, 800}},                                 // a shorter last band
        {1000, {100, 200}},                                 // a longer last band
        {3'000'000, {1'048'576, 2'097'152}},                // bands the size the encoder uses
        {200'000, {65'536, 131'072, 196'608}},              // a last band of a few bytes
    };
    std::uint32_t seed = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in " + std::to_string(c.cuts.size() + 1) + " bands");
        const Bytes data = sampleData(c.size, seed++);
        const Pieces pieces = bandPieces(data, c.cuts);
        ASSERT_EQ(inflatedByZlib(pieces, c.size), data);
        EXPECT_EQ(inflated(pieces, c.size), data);

        // The caller hears of the inflated start of the output in increasing steps, each step's
        // bytes final when it hears of them, the last step the whole output; a caller that
        // gives up ends the inflate.
        std::vector<std::span<const std::uint8_t>> views(pieces.begin(), pieces.end());
        Bytes out(c.size);
        std::vector<std::size_t> steps;
        bool final = true;
        ASSERT_TRUE(inflateBands(views, out, [&](std::size_t bytes) {
            final = final && std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes), data.begin());
            steps.push_back(bytes);
            return true;
        }));
        EXPECT_TRUE(final);
        EXPECT_TRUE(std::ranges::is_sorted(steps) && std::ranges::adjacent_find(steps) == steps.end());
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), c.size);
        EXPECT_FALSE(inflateBands(views, out, [](std::size_t) { return false; }));
    }
}

// Streams that are not in the band shape, valid or damaged: refused, so that the caller inflates
// the stream in one piece, which decides. For the valid ones, zlib shows that a single inflate
// reads them.
TEST(InflateBands, StreamsOfAnotherShapeOrDamagedAreLeftToOneInflate) {
    const Bytes data = sampleData(60'000, 17);
    const Pieces bands = bandPieces(data, {20'000, 40'000});

    // zlib flushing between pieces keeps its window: the second piece refers back into the first.
    Pieces sharedWindow;
    {
        z_stream z{};
        EXPECT_EQ(deflateInit(&z, 6), Z_OK);
        Bytes buffer(100'000);
        for (const auto& [from, to] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 20'000}, {20'000, 40'000}, {40'000, 60'000}}) {
            z.next_in = const_cast<Bytef*>(data.data() + from);
            z.avail_in = static_cast<uInt>(to - from);
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            EXPECT_NE(deflate(&z, to == data.size() ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
            sharedWindow.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(buffer.size() - z.avail_out));
        }
        deflateEnd(&z);
    }
    Pieces unequal = bandPieces(data, {20'000, 45'000});
    Pieces cutInsideABand = bands;
    cutInsideABand.insert(cutInsideABand.begin() + 2, Bytes(cutInsideABand[1].begin() + 100, cutInsideABand[1].end()));
    cutInsideABand[1].resize(100);
    Pieces wholeStreamFirst = bandPieces(data, {});  // one final block, then more pieces
    wholeStreamFirst.push_back(bands[1]);
    wholeStreamFirst.push_back(bands[2]);
    Pieces badAdler = bands;
    badAdler.back().back() ^= 0x01;
    Pieces badHeader = bands;
    badHeader.front()[1] ^= 0x01;
    Pieces flippedInMiddleBand = bands;
    flippedInMiddleBand[1][flippedInMiddleBand[1].size() / 2] ^= 0x08;
    Pieces slackAfterTheStream = bands;
    slackAfterTheStream.back().push_back(0);

    struct Case {
        std::string name;
        Pieces pieces;
        std::size_t size;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"the window shared across pieces", sharedWindow, data.size(), true},
        {"bands of unequal size", unequal, data.size(), true},
        {"a piece boundary inside a band", cutInsideABand, data.size(), true},
        {"a whole stream in the first piece", wholeStreamFirst, data.size(), true},
        {"wrong Adler-32", badAdler, data.size(), false},
        {"wrong zlib header", badHeader, data.size(), false},
        {"a flipped bit in a middle band", flippedInMiddleBand, data.size(), false},
        {"bytes after the stream", slackAfterTheStream, data.size(), true},
        {"an output one byte longer", bands, data.size() + 1, false},
        {"an output one byte shorter", bands, data.size() - 1, false},
        {"one piece", bandPieces(data, {}), data.size(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inflatedByZlib(c.pieces, c.size).has_value() && inflatedByZlib(c.pieces, c.size)->size() == c.size,
                  c.valid);
        EXPECT_FALSE(inflated(c.pieces, c.size).has_value());
    }
}

// The encoder's IDAT chunks are bands in the shape inflateBands takes, whatever their number: the
// chunks inflate side by side to the filtered rows that zlib finds in them joined.
TEST(InflateBands, TheEncodersImageDataChunksAreBands) {
    Raster noisy = test_support::patternRaster(211, 120);
    std::mt19937 random(5);
    for (std::size_t i = 0; i < noisy.pixels.size(); i += 5) noisy.pixels[i] = static_cast<std::uint8_t>(random());
    const std::size_t filteredSize = 120 * (1 + 211 * 4);
    for (const std::size_t rows : {1, 7, 40, 119}) {
        SCOPED_TRACE(std::to_string(rows) + " rows a band");
        PngEncoding encoding;
        encoding.bandBytes = rows * 211 * 4;
        const Bytes png = test_support::encodedPng(noisy, encoding);
        Pieces pieces;
        for (const auto& place : test_support::pngChunks(png)) {
            if (place.type != "IDAT") continue;
            const auto data = png.begin() + static_cast<std::ptrdiff_t>(place.offset + 8);
            pieces.emplace_back(data, data + static_cast<std::ptrdiff_t>(place.dataLength));
        }
        ASSERT_EQ(pieces.size(), (120 + rows - 1) / rows);
        const auto expected = inflatedByZlib(pieces, filteredSize);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(inflated(pieces, filteredSize), expected);
    }
}

}  // namespace
}  // namespace quorlin
