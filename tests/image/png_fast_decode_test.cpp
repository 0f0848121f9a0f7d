/*
 * Holds the PNG reader's fast path to what libpng does, on good files and on damaged ones. The
 * files come from libpng's own writer, from rows filtered here and cut into IDAT chunks at will,
 * from the encoder, and from the makePng helper. decodeWith runs them through the automatic, the
 * fast-only or the libpng-only path; expectSameAsLibpng compares automatic with libpng, and
 * expectFastPathDecodes also requires the fast path to manage without a fallback. Damage tests can
 * repair CRCs with fixCrcs so that the damage gets further in. The last test puts pngHoldsRows to
 * a one-sided check: a yes must agree with a full decode.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image/png/png_encoder.hpp"
#include "image/png/png_reader.hpp"
#include "support/png_decode_paths.hpp"
#include "support/png_file.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"

namespace quorlin {
namespace {

using test_support::Bytes;
using test_support::PngDecodePath;

// Decodes from an exact-size copy through the chosen path.
std::optional<DecodedSamples> decodeWith(const Bytes& png, PngDecodePath path) {
    // Declared before source, so it is destroyed after it and the bytes outlast the reader.
    const Bytes exact(png.begin(), png.end());
    auto source = test_support::openPngSource(exact, path);
    // A file that cannot even be opened counts as a failed decode, so the comparisons treat both
    // kinds of failure alike.
    if (source == nullptr) return std::nullopt;
    return source->decodeFirstImage();
}

// The default path gives exactly what libpng alone gives: the same failure, or the same samples,
// layout, profile and orientation.
void expectSameAsLibpng(const Bytes& png) {
    const auto automatic = decodeWith(png, PngDecodePath::automatic);
    const auto libpng = decodeWith(png, PngDecodePath::libpngOnly);
    // The two verdicts must match before either result is looked into.
    ASSERT_EQ(automatic.has_value(), libpng.has_value());
    // Both paths refusing the file counts as agreement, so this function alone does not show that
    // a file decodes.
    if (!automatic.has_value()) return;
    EXPECT_TRUE(automatic->samples == libpng->samples);
    EXPECT_EQ(automatic->layout.width, libpng->layout.width);
    EXPECT_EQ(automatic->layout.height, libpng->layout.height);
    EXPECT_EQ(automatic->layout.bitsPerComponent, libpng->layout.bitsPerComponent);
    EXPECT_EQ(automatic->layout.bitsPerPixel, libpng->layout.bitsPerPixel);
    EXPECT_EQ(automatic->layout.bytesPerRow, libpng->layout.bytesPerRow);
    EXPECT_EQ(automatic->layout.model, libpng->layout.model);
    EXPECT_EQ(automatic->layout.alphaInfo, libpng->layout.alphaInfo);
    EXPECT_EQ(automatic->iccProfile, libpng->iccProfile);
    EXPECT_EQ(automatic->orientation, libpng->orientation);
}

// The fast path alone decodes the file, to the same result as libpng.
void expectFastPathDecodes(const Bytes& png) {
    // This path has no fallback. With the automatic one, a file that the fast path gives up on
    // would still pass, decoded by libpng.
    const auto fast = decodeWith(png, PngDecodePath::fastPathOnly);
    ASSERT_TRUE(fast.has_value());
    expectSameAsLibpng(png);
    // expectSameAsLibpng has compared the automatic path only, so the fast result needs a
    // comparison of its own. The check for a value is repeated because a fatal failure in the
    // called function does not stop this one.
    const auto libpng = decodeWith(png, PngDecodePath::libpngOnly);
    ASSERT_TRUE(libpng.has_value());
    EXPECT_TRUE(fast->samples == libpng->samples);
    EXPECT_EQ(fast->iccProfile, libpng->iccProfile);
    EXPECT_EQ(fast->orientation, libpng->orientation);
}

// Rows of `channels` bytes per pixel: random noise in the left half (every predictor wrong) and
// smooth ramps in the right half (predictors right, small residues).
Bytes randomRows(std::int64_t w, std::int64_t h, int channels, unsigned seed) {
    // Takes the generator's raw numbers instead of a distribution. The standard fixes the sequence
    // of std::mt19937, so a seed gives the same rows on every platform.
    std::mt19937 random(seed);
    Bytes rows(static_cast<std::size_t>(w * h * channels));
    std::size_t i = 0;
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c, ++i) {
                // In the right half, x = 20, y = 2, c = 1 gives 40 + 6 = 46 plus 0 to 2, wrapped
                // to a byte. For w = 1 the left half is empty and the whole image is ramp.
                rows[i] = x < w / 2 ? static_cast<std::uint8_t>(random() & 0xFF)
                                    : static_cast<std::uint8_t>(x * (c + 1) + y * 3 + static_cast<std::int64_t>(random() % 3));
            }
        }
    }
    return rows;
}

// The rows as RGBA (RGB gets alpha 255), which is what both decoders hand over.
Bytes asRgba(const Bytes& rows, int channels) {
    if (channels == 4) return rows;
    Bytes out;
    // Goes pixel by pixel, so the length must be a multiple of three, which randomRows guarantees
    // for three channels.
    for (std::size_t i = 0; i < rows.size(); i += 3) {
        out.insert(out.end(), {rows[i], rows[i + 1], rows[i + 2], 255});
    }
    return out;
}

// An error handler must not return to libpng. libpngWithFilters sets up no jump target, so the
// process is ended after the message is recorded.
void onWriteError(png_structp, png_const_charp message) {
    ADD_FAILURE() << "libpng: " << message;
    std::abort();
}
// The write callback: png_set_write_fn stored the address of the output vector, and each piece is
// appended to it.
void appendWrite(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Nothing is buffered outside the vector. An explicit empty function is needed because libpng
// would replace a null one with its default, which treats the output pointer as a FILE.
void flushNothing(png_structp) {}

// An 8-bit RGB or RGBA PNG written by libpng with only the filters in `filterMask` allowed.
Bytes libpngWithFilters(const Bytes& rows, std::int64_t w, std::int64_t h, int channels, int filterMask) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onWriteError, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    // out must stay in place until png_write_end has returned, since libpng keeps its address.
    png_set_write_fn(png, &out, appendWrite, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Set before the first row, as filters that use the row above need libpng to keep that row
    // from the start. A mask with several filters leaves the choice to libpng row by row.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filterMask);
    png_write_info(png, info);
    const auto rowBytes = static_cast<std::size_t>(w * channels);
    for (std::int64_t y = 0; y < h; ++y) {
        png_write_row(png, rows.data() + static_cast<std::size_t>(y) * rowBytes);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The Paeth predictor of the PNG format: a is left, b above, c above left, and the one nearest to
// a + b - c wins, with ties going to a, then b. The distances are simplified, as (a + b - c) - a
// is b - c. For a = 10, b = 20, c = 12 they are 8, 2 and 6, so the result is 20.
int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The filtered image data (filter byte and residues per row) with row y filtered by
// filters[y % filters.size()], computed independently of any decoder.
Bytes filterRows(const Bytes& rows, std::int64_t w, std::int64_t h, int channels, const std::vector<int>& filters) {
    const auto rowBytes = static_cast<std::size_t>(w * channels);
    const auto bpp = static_cast<std::size_t>(channels);
    Bytes out;
    for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y) {
        // The list is repeated down the image, so a short list covers any height.
        const int filter = filters[y % filters.size()];
        out.push_back(static_cast<std::uint8_t>(filter));
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int x = rows[y * rowBytes + i];
            // The left neighbour is the same channel one pixel back, hence bpp bytes and not one.
            // Neighbours outside the image count as 0, and all of them are taken from the original
            // rows, not from residues.
            const int a = i >= bpp ? rows[y * rowBytes + i - bpp] : 0;
            const int b = y > 0 ? rows[(y - 1) * rowBytes + i] : 0;
            const int c = y > 0 && i >= bpp ? rows[(y - 1) * rowBytes + i - bpp] : 0;
            // The average is taken on ints, so a sum of up to 510 keeps its ninth bit before the
            // halving. Filter numbers above 4 predict 0 here, but none is passed in.
            const int predictor = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
            // Residues wrap modulo 256: a byte of 3 with a predictor of 10 is stored as 249, and
            // the decoder's addition wraps back to 3.
            out.push_back(static_cast<std::uint8_t>(x - predictor));
        }
    }
    return out;
}

// Makes one complete zlib stream, whose last four bytes are the Adler-32 of the data. The split
// and damage tests rely on that position.
Bytes zlibCompress(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

// Writes the value most significant byte first, the order PNG uses for its numbers.
void append32(Bytes& out, std::uint32_t value) {
    out.insert(out.end(), {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                           static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// A PNG assembled by hand: IHDR, the zlib stream cut into IDAT chunks of the given sizes (the
// rest in a last chunk), IEND.
Bytes assemblePng(std::int64_t w, std::int64_t h, int channels, const Bytes& stream, const std::vector<std::size_t>& idatSizes) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    append32(header, static_cast<std::uint32_t>(w));
    append32(header, static_cast<std::uint32_t>(h));
    // Bit depth 8 and colour type 6 for RGBA or 2 for RGB, followed by zeros for compression,
    // filter method and interlace.
    header.insert(header.end(), {8, static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
    const auto ihdr = test_support::pngChunk("IHDR", header);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    std::size_t offset = 0;
    for (const std::size_t size : idatSizes) {
        // Limits a chunk to what is left of the stream, so sizes that add up to too much produce
        // empty chunks at the end instead of reading past it. A size of 0 makes an empty IDAT on
        // purpose.
        const std::size_t take = std::min(size, stream.size() - offset);
        const auto idat = test_support::pngChunk("IDAT", std::span(stream).subspan(offset, take));
        png.insert(png.end(), idat.begin(), idat.end());
        offset += take;
    }
    // Written in every case, even when the sizes have used up the stream. Passing the full stream
    // size is therefore the way to get an empty IDAT after the data.
    const auto last = test_support::pngChunk("IDAT", std::span(stream).subspan(offset));
    png.insert(png.end(), last.begin(), last.end());
    const auto iend = test_support::pngChunk("IEND", {});
    png.insert(png.end(), iend.begin(), iend.end());
    return png;
}

// A w x h pattern with every `every`-th byte replaced by noise from `seed` (predictors often
// wrong, as in a photograph).
Raster noisyPattern(std::int64_t w, std::int64_t h, std::size_t every, unsigned seed) {
    Raster noisy = test_support::patternRaster(w, h);
    std::mt19937 noise(seed);
    // every must not be 0, or the loop would not end. Its value decides which channels are hit: 2
    // reaches only red and blue, while 3 and 7 share no factor with the four channels and reach
    // all of them in turn.
    for (std::size_t i = 0; i < noisy.pixels.size(); i += every) noisy.pixels[i] = static_cast<std::uint8_t>(noise());
    return noisy;
}

// The encoder's PNG of `raster`, in bands of `bandRows` rows each in an IDAT chunk of its own.
Bytes inBands(const Raster& raster, std::int64_t bandRows) {
    PngEncoding encoding;
    // Exactly bandRows rows of four-byte pixels: 10 rows at width 97 are 3880 bytes.
    encoding.bandBytes = static_cast<std::size_t>(bandRows * raster.w) * 4;
    return test_support::encodedPng(raster, encoding);
}

// Returns places inside the file in file order, not copies of the data, so they hold only as long
// as the bytes before them keep their length.
std::vector<test_support::ChunkPlace> chunksOfType(const Bytes& png, const std::string& type) {
    std::vector<test_support::ChunkPlace> found;
    for (const auto& place : test_support::pngChunks(png)) {
        if (place.type == type) found.push_back(place);
    }
    return found;
}

// Two channel counts, six filter masks and five sizes give 60 files. Comparing the samples with
// the source rows as well catches a mistake that both decoders might share.
TEST(PngFastDecode, AgreesWithLibpngForEveryFilterWrittenByLibpng) {
    struct Filter {
        const char* name;
        int mask;
    };
    const std::vector<Filter> filters = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},
                                         {"up", PNG_FILTER_UP},       {"average", PNG_FILTER_AVG},
                                         {"paeth", PNG_FILTER_PAETH}, {"all", PNG_ALL_FILTERS}};
    const std::vector<std::pair<std::int64_t, std::int64_t>> sizes = {{1, 1}, {2, 3}, {5, 1}, {37, 19}, {64, 9}};
    unsigned seed = 1;
    for (const int channels : {3, 4}) {
        for (const auto& filter : filters) {
            for (const auto& [w, h] : sizes) {
                SCOPED_TRACE(std::to_string(channels) + " channels, " + filter.name + ", " + std::to_string(w) + "x" +
                             std::to_string(h));
                // The seed goes up with every file, so no two cases use the same noise.
                const Bytes rows = randomRows(w, h, channels, seed++);
                const Bytes png = libpngWithFilters(rows, w, h, channels, filter.mask);
                expectFastPathDecodes(png);
                const auto fast = decodeWith(png, PngDecodePath::fastPathOnly);
                ASSERT_TRUE(fast.has_value());
                EXPECT_TRUE(Bytes(fast->samples.begin(), fast->samples.end()) == asRgba(rows, channels));
            }
        }
    }
}

// Runs writer and reader back to back, and the samples must equal the raster that went in. At
// width 1024 a row is 4096 bytes and 2 MiB hold 512 rows, so the 700 rows split into 512 and 188
// and give two IDAT chunks; the smaller sizes fit one band.
TEST(PngFastDecode, AgreesWithLibpngOnImagesOurWriterSaves) {
    std::mt19937 random(7);
    // The last size spans two of the writer's 2 MiB bands, in an IDAT chunk each, which the
    // reader inflates side by side.
    for (const auto& [w, h] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {3, 2}, {129, 70}, {300, 257}, {1024, 700}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // Noise every seventh byte keeps the writer's filter choice varied.
        Raster noisy = test_support::patternRaster(w, h);
        for (std::size_t i = 0; i < noisy.pixels.size(); i += 7) noisy.pixels[i] = static_cast<std::uint8_t>(random());
        const auto png = test_support::encodePng(noisy);
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(chunksOfType(*png, "IDAT").size(), w == 1024 ? 2u : 1u);
        expectFastPathDecodes(*png);
        const auto fast = decodeWith(*png, PngDecodePath::fastPathOnly);
        ASSERT_TRUE(fast.has_value());
        EXPECT_TRUE(fast->samples == noisy.pixels);
    }
}

// Our writer's bands, each in an IDAT chunk of its own, decode side by side to the pixels; a
// flipped bit in any band (its chunk's CRC made to match again) fails the decode as libpng fails it.
// (Not every bit counts: the padding before a sync flush's length field is read past by both.)
TEST(PngFastDecode, BandsInChunksOfTheirOwnDecodeAndDamageInAnyBandFails) {
    const std::int64_t w = 97;
    const std::int64_t h = 64;
    const Raster noisy = noisyPattern(w, h, 3, 11);
    const Bytes png = inBands(noisy, 10);
    const auto idats = chunksOfType(png, "IDAT");
    // 64 rows in bands of 10 make six full bands and one of four rows. The count is fatal because
    // the loop below would otherwise test a different layout.
    ASSERT_EQ(idats.size(), 7u);
    expectFastPathDecodes(png);
    const auto fast = decodeWith(png, PngDecodePath::fastPathOnly);
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(fast->samples == noisy.pixels);

    for (std::size_t band = 0; band < idats.size(); ++band) {
        // Near the start, in the middle, and in the end of the band: a sync flush's length field,
        // or the last band's Adler-32.
        for (const std::size_t at : {std::size_t{2}, idats[band].dataLength / 2, idats[band].dataLength - 2}) {
            SCOPED_TRACE("band " + std::to_string(band) + ", byte " + std::to_string(at));
            const auto& place = idats[band];
            // The payload starts 8 bytes into the chunk, after the length and the type.
            Bytes data(png.begin() + static_cast<std::ptrdiff_t>(place.offset + 8),
                       png.begin() + static_cast<std::ptrdiff_t>(place.offset + 8 + place.dataLength));
            data[at] ^= 0x04;
            Bytes damaged(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(place.offset));
            const auto chunk = test_support::pngChunk("IDAT", data);
            damaged.insert(damaged.end(), chunk.begin(), chunk.end());
            // Continues with the chunk behind the damaged one. The payload keeps its length, so
            // all later chunks stay where they were.
            damaged.insert(damaged.end(), png.begin() + static_cast<std::ptrdiff_t>(place.offset + 12 + place.dataLength),
                           png.end());
            // The fast path has to notice the damage by itself; the comparison after it runs the
            // automatic path, where libpng could cover for it.
            EXPECT_FALSE(decodeWith(damaged, PngDecodePath::fastPathOnly).has_value());
            expectSameAsLibpng(damaged);
        }
    }
}

// Nine filter entries over 17 rows put each filter below several others. The splits aim at awkward
// places: {1} cuts the two-byte zlib header, {0, 0, 5} starts with empty chunks, size - 4 puts the
// Adler-32 in a chunk of its own, size leaves an empty last chunk, and the final one gives each
// byte its own chunk.
TEST(PngFastDecode, MixedFiltersAcrossIdatChunksSplitAnywhere) {
    const std::int64_t w = 23;
    const std::int64_t h = 17;
    for (const int channels : {3, 4}) {
        const Bytes rows = randomRows(w, h, channels, static_cast<unsigned>(channels));
        const Bytes stream = zlibCompress(filterRows(rows, w, h, channels, {0, 1, 2, 3, 4, 4, 3, 2, 1}));
        const std::vector<std::vector<std::size_t>> splits = {
            {}, {1}, {2}, {0, 0, 5}, {7, 13, 1, 0, 29}, {stream.size() - 4}, {stream.size()}, std::vector<std::size_t>(stream.size(), 1)};
        for (std::size_t i = 0; i < splits.size(); ++i) {
            SCOPED_TRACE(std::to_string(channels) + " channels, split " + std::to_string(i));
            const Bytes png = assemblePng(w, h, channels, stream, splits[i]);
            expectFastPathDecodes(png);
            const auto fast = decodeWith(png, PngDecodePath::fastPathOnly);
            ASSERT_TRUE(fast.has_value());
            EXPECT_TRUE(Bytes(fast->samples.begin(), fast->samples.end()) == asRgba(rows, channels));
        }
    }
}

// Neither kind of slack changes a pixel, so even the fast path alone must accept the file. In the
// first case the four extra bytes share a chunk with the end of the stream; in the second an IDAT
// without data follows.
TEST(PngFastDecode, SlackAfterTheStreamInsideTheImageDataIsReadPastAsLibpngDoes) {
    const std::int64_t w = 13;
    const std::int64_t h = 6;
    const Bytes rows = randomRows(w, h, 3, 11);
    const Bytes stream = zlibCompress(filterRows(rows, w, h, 3, {4, 0, 2}));
    Bytes withSlack = stream;
    withSlack.insert(withSlack.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"bytes after the zlib stream", assemblePng(w, h, 3, withSlack, {5})},
        {"an empty IDAT chunk after the stream", assemblePng(w, h, 3, stream, {stream.size()})},
    };
    for (const auto& [name, png] : cases) {
        SCOPED_TRACE(name);
        expectFastPathDecodes(png);
        const auto fast = decodeWith(png, PngDecodePath::fastPathOnly);
        ASSERT_TRUE(fast.has_value());
        EXPECT_TRUE(Bytes(fast->samples.begin(), fast->samples.end()) == asRgba(rows, 3));
    }
}

TEST(PngFastDecode, DamagedImageDataIsRejectedAsLibpngRejectsIt) {
    const std::int64_t w = 31;
    const std::int64_t h = 12;
    const int channels = 4;
    const Bytes rows = randomRows(w, h, channels, 99);
    const Bytes filtered = filterRows(rows, w, h, channels, {4, 1, 3});
    const Bytes stream = zlibCompress(filtered);
    // Cut into chunks of 40 bytes, 3 bytes and the rest, so that single chunks can be damaged
    // below.
    const Bytes good = assemblePng(w, h, channels, stream, {40, 3});
    const auto idats = chunksOfType(good, "IDAT");
    // Fatal, because the next lines index the second and third chunk.
    ASSERT_EQ(idats.size(), 3u);

    Bytes corruptByte = stream;
    corruptByte[stream.size() / 2] ^= 0x10;  // chunk CRCs recomputed: the stream itself is wrong
    Bytes badAdler = stream;
    // The last byte of the stream belongs to the Adler-32, so the data inflates correctly and only
    // the final check can fail.
    badAdler.back() ^= 0x01;
    Bytes wrongCrc = good;
    // Offset 8 plus the data length is where the CRC starts, and 3 more is its last byte. The
    // image data itself stays intact.
    wrongCrc[idats[1].offset + 8 + idats[1].dataLength + 3] ^= 0x01;
    Bytes wrongData = good;
    wrongData[idats[2].offset + 8 + 5] ^= 0x01;  // CRC no longer matches
    Bytes badFilter = filtered;
    // A filtered row is 1 + 31 * 4 = 125 bytes, so index 625 is the filter byte of row 5. The
    // value 5 is the first one the format does not define.
    badFilter[(1 + w * channels) * 5] = 5;
    Bytes hugeSlack = stream;
    // Pads the valid stream with zeros to 8,000,001 bytes, all of which go into a single chunk.
    hugeSlack.resize(8'000'001, 0);
    // Drops the last residue before compressing. The zlib stream is valid in itself and merely
    // holds one byte less than the image needs.
    const Bytes tooFew(filtered.begin(), filtered.end() - 1);
    Bytes tooMany = filtered;
    // Appends a copy of the first filtered row, 125 bytes more than the image needs, again in a
    // valid stream.
    tooMany.insert(tooMany.end(), filtered.begin(), filtered.begin() + 1 + w * channels);

    struct Case {
        std::string name;
        Bytes png;
        bool libpngAccepts;  // surplus data libpng reads past with a warning
    };
    const std::vector<Case> cases = {
        {"one corrupted byte in the stream", assemblePng(w, h, channels, corruptByte, {40, 3}), false},
        {"wrong Adler-32", assemblePng(w, h, channels, badAdler, {40, 3}), false},
        {"wrong CRC on an IDAT chunk", wrongCrc, false},
        {"IDAT data that no longer matches its CRC", wrongData, false},
        {"unknown filter type", assemblePng(w, h, channels, zlibCompress(badFilter), {}), false},
        {"a stream one byte short", assemblePng(w, h, channels, zlibCompress(tooFew), {}), false},
        {"a stream one row long", assemblePng(w, h, channels, zlibCompress(tooMany), {}), true},
        {"an IDAT chunk far longer than the image needs", assemblePng(w, h, channels, hugeSlack, {hugeSlack.size()}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fast path alone refuses every case, also those libpng reads. For these the automatic
        // path has to turn to libpng and return its result.
        EXPECT_FALSE(decodeWith(c.png, PngDecodePath::fastPathOnly).has_value());
        expectSameAsLibpng(c.png);
    }
    // expectSameAsLibpng would also be satisfied if both paths changed their verdict together, so
    // the expected verdict is pinned here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeWith(c.png, PngDecodePath::automatic).has_value(), c.libpngAccepts);
    }
}

TEST(PngFastDecode, TruncatedFilesFailWhereLibpngFails) {
    const Bytes rows = randomRows(40, 30, 4, 5);
    const Bytes stream = zlibCompress(filterRows(rows, 40, 30, 4, {4, 2}));
    // The text chunk puts something between the image data and IEND, so that some cuts fall behind
    // the last pixel and before the end of the file.
    const Bytes full = test_support::insertPngChunk(assemblePng(40, 30, 4, stream, {stream.size() / 3}), "IEND",
                                               test_support::pngChunk("tEXt", Bytes{'a', 0, 'b'}));
    std::size_t imageDataEnd = 0;
    // The last assignment stands, which leaves the position just behind the final IDAT chunk; the
    // 12 covers its length, type and CRC.
    for (const auto& place : chunksOfType(full, "IDAT")) imageDataEnd = place.offset + place.dataLength + 12;
    // Tries every cut in the first 60 bytes and near the last 60, where the headers and closing
    // chunks lie, and every 37th in between to save time.
    for (std::size_t cut = 0; cut < full.size(); cut += (cut < 60 || cut + 60 > full.size()) ? 1 : 37) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes truncated = test_support::truncatedCopy(full, cut);
        expectSameAsLibpng(truncated);
        // A file cut after its image data still decodes, even without IEND; one byte less and it
        // must fail.
        EXPECT_EQ(decodeWith(truncated, PngDecodePath::automatic).has_value(), cut >= imageDataEnd);
    }
}

TEST(PngFastDecode, KeepsProfileOrientationAndTrailingBytesAsLibpngDoes) {
    const Raster pixels = test_support::patternRaster(9, 7);
    const Bytes plain = test_support::makePng(test_support::rgbaPng(pixels));
    test_support::PngImage withProfile = test_support::rgbaPng(pixels);
    withProfile.iccProfile = test_support::wideGamutProfile(3000);
    test_support::PngImage srgb = test_support::rgbaPng(pixels);
    srgb.srgb = true;
    test_support::PngImage exifBefore = test_support::rgbaPng(pixels);
    exifBefore.exif = test_support::exifWithOrientation(6, true, false);
    const auto exifChunk = [](std::uint16_t orientation) {
        return test_support::pngChunk("eXIf", test_support::exifWithOrientation(orientation, false, false));
    };
    Bytes damagedExif = exifChunk(3);
    // The last byte of a chunk is part of its CRC, so the orientation inside is readable but the
    // chunk does not pass its check.
    damagedExif[damagedExif.size() - 1] ^= 0x01;
    Bytes withGarbage = plain;
    // Thirteen bytes are enough to look like a small chunk to a reader that does not stop at IEND.
    withGarbage.insert(withGarbage.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});

    struct Case {
        std::string name;
        Bytes png;
        // The orientation expected after decoding; files without a usable eXIf chunk give 1.
        std::int64_t orientation;
        bool profile;
    };
    // The first eXIf chunk that is kept decides, wherever it stands. One with a bad CRC, an
    // unknown byte order or too few bytes is dropped and leaves the place to the next. One that
    // starts with MM is kept even though it holds no orientation, so the result is 1 and the valid
    // 7 behind it is ignored.
    const std::vector<Case> cases = {
        {"plain", plain, 1, false},
        {"iCCP", test_support::makePng(withProfile), 1, true},
        {"sRGB", test_support::makePng(srgb), 1, false},
        {"eXIf before the image data", test_support::makePng(exifBefore), 6, false},
        {"eXIf after the image data", test_support::insertPngChunk(plain, "IEND", exifChunk(8)), 8, false},
        {"first of two eXIf after the image data", test_support::insertPngChunk(test_support::insertPngChunk(plain, "IEND", exifChunk(5)), "IEND", exifChunk(7)), 5, false},
        {"damaged eXIf dropped, the next one kept", test_support::insertPngChunk(test_support::insertPngChunk(plain, "IEND", damagedExif), "IEND", exifChunk(7)), 7, false},
        {"eXIf with an unknown byte order dropped, the next one kept", test_support::insertPngChunk(test_support::insertPngChunk(plain, "IEND", test_support::pngChunk("eXIf", Bytes{'X', 'Y', 0, 42})), "IEND", exifChunk(7)), 7, false},
        {"one-byte eXIf dropped, the next one kept", test_support::insertPngChunk(test_support::insertPngChunk(plain, "IEND", test_support::pngChunk("eXIf", Bytes{'M'})), "IEND", exifChunk(7)), 7, false},
        {"eXIf starting QQ dropped", test_support::insertPngChunk(test_support::insertPngChunk(plain, "IEND", test_support::pngChunk("eXIf", Bytes{'Q', 'Q', 0, 42})), "IEND", exifChunk(7)), 7, false},
        {"eXIf starting MI dropped", test_support::insertPngChunk(test_support::insertPngChunk(plain, "IEND", test_support::pngChunk("eXIf", Bytes{'M', 'I', 0, 42})), "IEND", exifChunk(7)), 7, false},
        {"malformed eXIf starting MM kept", test_support::insertPngChunk(test_support::insertPngChunk(plain, "IEND", test_support::pngChunk("eXIf", Bytes{'M', 'M', 0, 42})), "IEND", exifChunk(7)), 1, false},
        {"eXIf before wins over eXIf after", test_support::insertPngChunk(test_support::makePng(exifBefore), "IEND", exifChunk(8)), 6, false},
        {"unknown ancillary chunks", test_support::insertPngChunk(test_support::insertPngChunk(plain, "IDAT", test_support::pngChunk("quUx", Bytes{1, 2})), "IEND", test_support::pngChunk("zoRK", Bytes{3})), 1, false},
        {"trailing garbage after IEND", withGarbage, 1, false},

    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFastPathDecodes(c.png);
        const auto fast = decodeWith(c.png, PngDecodePath::fastPathOnly);
        ASSERT_TRUE(fast.has_value());
        EXPECT_EQ(fast->orientation, c.orientation);
        // An sRGB chunk is not reported as a profile, so only the iCCP case expects one.
        EXPECT_EQ(fast->iccProfile.empty(), !c.profile);
        if (c.profile) {
            EXPECT_EQ(fast->iccProfile, withProfile.iccProfile);
        }
    }
}

// Recomputes the CRC of every chunk that fits in the file, so that damage reaches the chunk
// handlers instead of stopping at the CRC check.
void fixCrcs(Bytes& png) {
    for (const auto& place : test_support::pngChunks(png)) {
        // A length that runs past the end leaves no CRC field inside the buffer to write to, and
        // what would follow such a chunk has no known position, so the repair stops here.
        if (place.dataLength > png.size() - place.offset - 12) break;
        // The sum starts at the type, 4 bytes into the chunk, and covers the type and the data.
        const auto crc = crc32(0, png.data() + place.offset + 4, static_cast<uInt>(place.dataLength + 4));
        for (int i = 0; i < 4; ++i) {
            // Stores the CRC with the highest byte first, using shifts of 24, 16, 8 and 0.
            png[place.offset + 8 + place.dataLength + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        }
    }
}

// Random damage anywhere after the header, with the chunks' CRCs made to match again half the time:
// the fast path gives what libpng gives, for a stream cut into chunks anywhere and for our writer's
// bands in chunks of their own, inflated side by side.
TEST(PngFastDecode, RandomDamageAnywhereGivesWhatLibpngGives) {
    const std::int64_t w = 9;
    const std::int64_t h = 6;
    const Bytes rows = randomRows(w, h, 4, 21);
    const Bytes stream = zlibCompress(filterRows(rows, w, h, 4, {1, 4, 2, 3, 0}));
    const Bytes cutAnywhere = assemblePng(w, h, 4, stream, {9, 20});

    // Twelve rows in bands of three give four IDAT chunks, the layout that is inflated side by
    // side.
    const Bytes banded = inBands(noisyPattern(w, 12, 2, 8), 3);
    ASSERT_EQ(chunksOfType(banded, "IDAT").size(), 4u);

    // Our writer's file has its sRGB chunk already.
    const Bytes withSrgb = test_support::insertPngChunk(cutAnywhere, "IDAT", test_support::pngChunk("sRGB", Bytes{0}));
    for (const Bytes& png : {withSrgb, banded}) {
        Bytes base = png;
        // Text and eXIf chunks behind the image data give the damage something to hit there as
        // well, and the orientation in the eXIf chunk is part of the comparison.
        base = test_support::insertPngChunk(base, "IEND", test_support::pngChunk("tEXt", Bytes{'k', 0, 'v'}));
        base = test_support::insertPngChunk(base, "IEND", test_support::pngChunk("eXIf", test_support::exifWithOrientation(5, true, false)));
        // The fixed seed repeats the same damage in each run, so the round number in a failure
        // trace is enough to find a case again.
        std::mt19937 random(2024);
        int decodedByBoth = 0;
        for (int round = 0; round < 5000; ++round) {
            Bytes damaged = base;
            const int flips = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < flips; ++i) {
                // IHDR is read by libpng on both paths; damage there mostly makes huge images whose
                // rows libpng clears at length.
                constexpr std::size_t afterHeader = 8 + 25;
                // Picks a position from 33 to the end: the signature takes 8 bytes and the IHDR
                // chunk 25, made up of 13 bytes of data and 12 around them.
                const std::size_t at = afterHeader + random() % (damaged.size() - afterHeader);
                // One time in four the byte is replaced by a random one, otherwise a single bit is
                // flipped. The replacement can equal the old byte, so a round may leave the file
                // unchanged.
                damaged[at] = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : damaged[at] ^ (1u << (random() % 8)));
            }
            if (round % 2 == 0) fixCrcs(damaged);
            // A length past the end of the file makes libpng allocate and clear that much before it
            // finds the end; such cases cost time here without adding anything the truncation tests
            // do not cover.
            bool lengthPastEnd = false;
            for (const auto& place : test_support::pngChunks(damaged)) lengthPastEnd |= place.dataLength > damaged.size();
            // Skipped rounds count neither as decoded nor as refused, so fewer than 5000 files may
            // be compared.
            if (lengthPastEnd) continue;
            SCOPED_TRACE("round " + std::to_string(round));
            expectSameAsLibpng(damaged);
            // Asks libpng again because expectSameAsLibpng returns no verdict. Its check that both
            // paths agree is what lets one decode stand for both.
            if (decodeWith(damaged, PngDecodePath::libpngOnly).has_value()) ++decodedByBoth;
        }
        // Both outcomes occur, so that the comparison covers both.
        EXPECT_GT(decodedByBoth, 250);
        // The two bounds are 5 and 95 percent of the 5000 rounds.
        EXPECT_LT(decodedByBoth, 4750);
    }
}

// Covers valid files outside the fast path's range: other colour types and depths, a transparency
// key, interlacing, and chunks in unusual places. The fast path must decline each of them, and the
// automatic path must still deliver libpng's result.
TEST(PngFastDecode, LeavesEverythingElseToLibpng) {
    using test_support::PngColor;
    const auto image = [](std::int64_t w, std::int64_t h, PngColor color, int bitDepth, Bytes rows) {
        test_support::PngImage out;
        out.w = w;
        out.h = h;
        out.color = color;
        out.bitDepth = bitDepth;
        out.rows = std::move(rows);
        return out;
    };
    test_support::PngImage palette = image(2, 1, PngColor::palette, 8, {0, 1});
    // Two entries, one for each of the indices 0 and 1 used by the two pixels.
    palette.palette = {{{10, 20, 30}}, {{40, 50, 60}}};
    test_support::PngImage rgbKey = image(2, 1, PngColor::rgb, 8, {1, 2, 3, 1, 2, 4});
    // Equals the first pixel but not the second, which differs in its last byte, so both outcomes
    // of the key occur in one image.
    rgbKey.transparentKey = std::array<std::uint16_t, 3>{1, 2, 3};
    test_support::PngImage interlaced = test_support::rgbaPng(test_support::patternRaster(11, 9));
    interlaced.interlaced = true;
    const Bytes plain = test_support::makePng(test_support::rgbaPng(test_support::patternRaster(4, 3)));

    struct Case {
        std::string name;
        Bytes png;
    };
    const std::vector<Case> cases = {
        {"palette", test_support::makePng(palette)},
        {"gray", test_support::makePng(image(2, 1, PngColor::gray, 8, {0, 200}))},
        {"gray with alpha", test_support::makePng(image(1, 1, PngColor::grayAlpha, 8, {9, 99}))},
        {"16-bit RGB", test_support::makePng(image(1, 1, PngColor::rgb, 16, {1, 2, 3, 4, 5, 6}))},
        {"RGB with a transparency key", test_support::makePng(rgbKey)},
        {"interlaced RGBA", test_support::makePng(interlaced)},
        {"a critical chunk after the image data", test_support::insertPngChunk(plain, "IEND", test_support::pngChunk("PLTE", Bytes{1, 2, 3}))},
        {"eXIf after a chunk over 8 MB",
         test_support::insertPngChunk(test_support::insertPngChunk(plain, "IEND", test_support::pngChunk("zoRK", Bytes(8'000'001, 0))), "IEND",
                                 test_support::pngChunk("eXIf", test_support::exifWithOrientation(8, false, false)))},
        {"image data after another chunk",
         test_support::insertPngChunk(test_support::insertPngChunk(plain, "IEND", test_support::pngChunk("tEXt", Bytes{'a', 0, 'b'})), "IEND",
                                 test_support::pngChunk("IDAT", {}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusing is the required behaviour here: a fast path that guessed at such a file could
        // return wrong samples unnoticed.
        EXPECT_FALSE(decodeWith(c.png, PngDecodePath::fastPathOnly).has_value());
        EXPECT_TRUE(decodeWith(c.png, PngDecodePath::automatic).has_value());
        expectSameAsLibpng(c.png);
    }
}

// Reading a banded file back against the rows it should hold, as verification does, never says
// yes where decoding the file would give anything else: checked on the file as written, against
// rows that differ at a band's edges, and on thousands of damaged copies of the file.
TEST(PngHoldsRows, ConfirmsOnlyWhatDecodingTheFileGives) {
    const std::int64_t w = 9;
    const std::int64_t h = 12;
    const Raster noisy = noisyPattern(w, h, 2, 5);
    Bytes banded = inBands(noisy, 3);
    ASSERT_EQ(chunksOfType(banded, "IDAT").size(), 4u);
    banded = test_support::insertPngChunk(banded, "IEND", test_support::pngChunk("tEXt", Bytes{'k', 0, 'v'}));
    const auto limits = ImageLimits::ofThisProcess();
    const auto holds = [&](const Bytes& png, const Raster& rows) {
        // Serves the expected rows on request as a view into the raster. The third parameter, a
        // buffer the callback could fill, stays unused because the rows already lie next to each
        // other in memory.
        const ExpectedRows expected = [&](std::int64_t first, std::int64_t count, std::vector<std::uint8_t>&) {
            return std::span<const std::uint8_t>(rows.pixels).subspan(static_cast<std::size_t>(first * w * 4),
                                                                      static_cast<std::size_t>(count * w * 4));
        };
        // Calls the function within the lifetime of rows, which the callback captures by
        // reference.
        return pngHoldsRows(png, rows.w, rows.h, expected, limits);
    };

    EXPECT_TRUE(holds(banded, noisy));
    // A no means only that the rows were not confirmed: the pixels of this one-band file do match.
    EXPECT_FALSE(holds(inBands(noisy, h), noisy)) << "one band: left to decoding whole";
    // One row more than the file holds, so the height in the header already disagrees.
    Raster taller = test_support::patternRaster(w, h + 1);
    EXPECT_FALSE(holds(banded, taller));
    // The last row of a band, the first of the next, the first and the last of the image.
    for (const std::int64_t row : {0, 2, 3, 11}) {
        SCOPED_TRACE("row " + std::to_string(row));
        Raster other = noisy;
        // Changes the green byte of the row's last pixel; for row 2 that is (18 + 8) * 4 + 1 =
        // 105. One bit at the far end of a row must be enough for a no.
        other.pixels[static_cast<std::size_t>((row * w + w - 1) * 4 + 1)] ^= 0x10;
        EXPECT_FALSE(holds(banded, other));
    }

    std::mt19937 random(77);
    int confirmed = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = banded;
        constexpr std::size_t afterHeader = 8 + 25;
        const std::size_t at = afterHeader + random() % (damaged.size() - afterHeader);
        damaged[at] = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : damaged[at] ^ (1u << (random() % 8)));
        if (round % 2 == 0) fixCrcs(damaged);
        // Not confirming a damaged file is acceptable in every case, even if its pixels survived.
        // Only a yes is put to the test below.
        if (!holds(damaged, noisy)) continue;
        ++confirmed;
        SCOPED_TRACE("round " + std::to_string(round));
        // Decodes the damaged copy the ordinary way; after a yes it has to succeed and give
        // exactly the expected pixels.
        const auto decoded = decodeWith(damaged, PngDecodePath::automatic);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(decoded->samples == noisy.pixels);
    }
    // Damage that changes no pixel (in the text chunk, say) is confirmed, so both outcomes occur.
    EXPECT_GT(confirmed, 0);
}

}  // namespace
}  // namespace quorlin
