/*
 * Puts the PNG writing side to the test by taking its output apart again with a chunk walker,
 * plain zlib and libpng. makeRaster produces seeded pixel content; the tests encode it to memory,
 * to a sink or to a file and hand the bytes to expectFaithfulPng, which checks the chunk order,
 * then the joined IDAT stream, then the decoded pixels. decodePng allocates its buffers before
 * decodeWithLibpng arms the error jump, so a jump skips no destructor. Other tests compare whole
 * files byte for byte, provoke refusals and failures, and run each row filter alone through a
 * hand-built PNG.
 */
#include "image/png/png_encoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/png/png_filters.hpp"
#include "support/png_file.hpp"
#include "support/png_filter_candidates.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"

namespace quorlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes, most significant first: 00 00 01 2C gives 300. Each byte is widened to 32
// unsigned bits before the shift, since a byte of 0x80 or more shifted by 24 would not fit a
// signed int. The access is unchecked, so the caller must make sure that at + 3 lies inside the
// vector.
std::uint32_t bigEndianAt(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
}

// One chunk as chunksOf copies it out of the file: the four type letters and the payload, without
// the length and CRC fields, which are checked during the walk and then dropped.
struct Chunk {
    std::string type;
    Bytes data;
};

// Walks the chunk list of a PNG file, checking the signature, every length and every CRC.
std::vector<Chunk> chunksOf(const Bytes& png) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<Chunk> chunks;
    // The non-fatal macro is needed because googletest's ASSERT_ macros work only in functions
    // returning void.
    EXPECT_GE(png.size(), 8u);
    // The size is tested first, so memcmp does not read past the end of a file shorter than the
    // signature.
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t at = 8;
    while (at < png.size()) {
        // Twelve bytes is the smallest chunk there is: length, type and CRC at four bytes each,
        // with no data.
        if (png.size() - at < 12) {
            ADD_FAILURE() << "truncated chunk at " << at;
            break;
        }
        const std::uint32_t length = bigEndianAt(png, at);
        // Compares by subtraction, which cannot wrap because at least 12 bytes are known to
        // remain; at + 12 + length could be fooled more easily by a huge length. With 20 bytes
        // left, the longest payload accepted is 8.
        if (png.size() - at - 12 < length) {
            ADD_FAILURE() << "chunk overruns the file at " << at;
            break;
        }
        Chunk chunk{std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                    Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))};
        // A chunk's CRC covers the type and the data but not the length field, hence the start at
        // + 4 and the length plus 4.
        const auto crc = crc32(0, png.data() + at + 4, length + 4);
        // A wrong CRC is recorded as a failure, but the walk goes on, so the chunks behind it are
        // still listed.
        EXPECT_EQ(bigEndianAt(png, at + 8 + length), crc) << chunk.type;
        chunks.push_back(std::move(chunk));
        // Each step moves at least 12 bytes, so the loop ends even on a run of empty chunks.
        at += 12 + length;
    }
    return chunks;
}

// Inflates one complete zlib stream with zlib, which also checks its Adler-32; nothing when the
// stream is malformed, incomplete, or followed by extra bytes.
std::optional<Bytes> inflateWhole(const Bytes& stream, std::size_t expectedSize) {
    // With one spare byte, a stream that yields one byte too many comes back with its real size,
    // and the caller's comparison reports it. A stream longer than that runs out of room and gives
    // nothing.
    Bytes out(expectedSize + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Input and output are both complete here, so a single call with Z_FINISH has to reach the end
    // of the stream. Any other status means damage, missing input or too little room.
    const int status = inflate(&z, Z_FINISH);
    // inflate stops at the end of the zlib stream and leaves what follows unread, so leftover
    // input is the sign of extra bytes.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    // Released before the verdict is looked at, so the inflate state is freed on both ways out.
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

// What libpng reports about a file. Plain data: it crosses the libpng error jump.
struct PngFacts {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    int interlace;
    int srgbIntent;  // -1 without an sRGB chunk
    png_uint_32 iccSize;  // 0 without an iCCP chunk
    int warnings;
};

// A read cursor over bytes it does not own. at stays at or below size, because readFromMemory
// advances it only after checking that the request fits.
struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

// libpng's read callback. It has to deliver exactly count bytes or not return at all; png_error
// takes the second way by jumping back into decodeWithLibpng.
extern "C" void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // size - at cannot wrap while at is within size, and the comparison does not overflow however
    // large the request is.
    if (reader->size - reader->at < count) png_error(png, "read past the end");
    std::memcpy(out, reader->data + reader->at, count);
    reader->at += count;
}

// The error pointer given to png_create_read_struct is the PngFacts being filled, so each warning
// is counted there. The text is dropped; expectFaithfulPng asks for a count of zero.
extern "C" void countWarning(png_structp png, png_const_charp) {
    ++static_cast<PngFacts*>(png_get_error_ptr(png))->warnings;
}

// libpng requires that an error handler does not return. The jump lands at the setjmp in
// decodeWithLibpng with the value 1, which selects the cleanup branch.
extern "C" void failOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Decodes a whole PNG with libpng, benign errors treated as errors. The only function that
// crosses libpng's error jump; it holds nothing with a destructor.
bool decodeWithLibpng(const std::uint8_t* data, std::size_t size, PngFacts* facts, std::uint8_t* pixels,
                      std::size_t pixelCapacity, std::uint8_t* icc, std::size_t iccCapacity) {
    *facts = PngFacts{0, 0, 0, 0, 0, -1, 0, 0};
    // Lives in this frame, like the png structure that will hold a pointer to it, and stays valid
    // until that structure is destroyed on either way out.
    MemoryReader reader{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, facts, failOnError, countWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // First pass: setjmp returns 0 and decoding goes on. Every later libpng error comes back here
    // with a nonzero value. png and info are set before this line and not changed until they are
    // destroyed, so their values are still defined after the jump.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_benign_errors(png, 0);
    png_set_read_fn(png, &reader, readFromMemory);
    // Raises the limits on width and height to 2147483647, the largest the PNG format allows, so
    // that libpng's own default limits do not decide the outcome. The capacity check further down
    // bounds the memory instead.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    facts->width = png_get_image_width(png, info);
    facts->height = png_get_image_height(png, info);
    facts->bitDepth = png_get_bit_depth(png, info);
    facts->colorType = png_get_color_type(png, info);
    facts->interlace = png_get_interlace_type(png, info);
    int intent = 0;
    // Without an sRGB chunk the getter returns 0 and the field keeps its initial -1, which tells
    // absence apart from intent 0, perceptual.
    if (png_get_sRGB(png, info, &intent) != 0) facts->srgbIntent = intent;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) != 0) {
        // Calling png_error for the test's own limits sends them through the same cleanup branch
        // as libpng's errors, so no separate release is needed here.
        if (profileSize > iccCapacity) png_error(png, "profile too large for the test");
        // The profile belongs to info and disappears with it, so it is copied while info is still
        // alive.
        std::memcpy(icc, profile, profileSize);
        facts->iccSize = profileSize;
    }
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    // Tested before the first row is written: the loop below puts row y at y * rowBytes without
    // further checks.
    if (rowBytes * facts->height > pixelCapacity) png_error(png, "image larger than expected");
    // Rows are read once from top to bottom, which fits images without interlacing; an interlaced
    // one would need a pass handler.
    for (png_uint_32 y = 0; y < facts->height; ++y) png_read_row(png, pixels + y * rowBytes, nullptr);
    // Reads on through IEND, so an error in the chunks behind the image data also makes the decode
    // fail.
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The result of decodePng. pixels keeps the size the caller expected, so an image that is smaller
// than that leaves zeros at the end; the width and height in facts show the difference.
struct Decoded {
    PngFacts facts;
    Bytes pixels;
    Bytes icc;
};

std::optional<Decoded> decodePng(const Bytes& png, std::size_t expectedPixelBytes) {
    // Exact-size copy, so that the sanitizers see any read past the end.
    const auto copy = std::make_unique<std::uint8_t[]>(png.size());
    std::memcpy(copy.get(), png.data(), png.size());
    // All the memory is allocated here, outside the function that may be left by a jump. The
    // profile gets 1,048,576 bytes of room, and a larger one makes the decode fail.
    Decoded decoded{{}, Bytes(expectedPixelBytes), Bytes(1 << 20)};
    if (!decodeWithLibpng(copy.get(), png.size(), &decoded.facts, decoded.pixels.data(), decoded.pixels.size(),
                          decoded.icc.data(), decoded.icc.size())) {
        return std::nullopt;
    }
    // Cuts the buffer down to the bytes really copied, which is empty when there is no iCCP chunk.
    decoded.icc.resize(decoded.facts.iccSize);
    return decoded;
}

// Binary mode and stream buffer iterators keep every byte as it is, whitespace included. A file
// that cannot be opened reads as empty, which the comparisons in the tests then report.
Bytes readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number of a value appears in the failure traces: 0 is randomOpaque, 1 is randomAlpha, 2 is
// smooth.
enum class Content { randomOpaque, randomAlpha, smooth };

// Random bytes defeat the compressor (stored blocks); the smooth content, a gradient with a
// little noise and flat stretches, is what photographs look like to it.
Raster makeRaster(std::int64_t w, std::int64_t h, Content content, std::uint32_t seed) {
    // Pixels are four bytes each with alpha last, and rows follow each other without padding, so
    // the buffer holds exactly w * h * 4 bytes.
    Raster raster{w, h, PixelBytes(static_cast<std::size_t>(w * h * 4)), ColorSpace::sRGB()};
    // The seed makes content repeatable within one build. The numbers
    // std::uniform_int_distribution draws are left to the standard library, so no test should rely
    // on particular byte values.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255), noise(-2, 2);
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            auto* p = raster.pixels.data() + (y * w + x) * 4;
            for (int c = 0; c < 4; ++c) {
                int value = 0;
                switch (content) {
                case Content::randomOpaque: value = c == 3 ? 255 : byte(random); break;
                case Content::randomAlpha: value = byte(random); break;
                case Content::smooth:
                    // Alpha is 255 in the left third and a diagonal ramp after it; for w = 640 the
                    // ramp starts at x = 213. Colours climb at a different rate per channel: x =
                    // 10, y = 4, c = 1 gives (20 + 8) / 3 = 9, plus noise of -2 to 2. Every
                    // seventh row has no noise.
                    value = c == 3 ? (x < w / 3 ? 255 : static_cast<int>((x + y) % 256))
                                   : static_cast<int>((x * (c + 1) + y * 2) / 3 % 256) + (y % 7 == 0 ? 0 : noise(random));
                    break;
                }
                // Noise can push a value just outside 0 to 255; the cast wraps it, so -2 becomes
                // 254.
                p[c] = static_cast<std::uint8_t>(value);
            }
        }
    }
    return raster;
}

// Folds a run of neighbouring IDAT chunks into one entry and keeps every other chunk. IHDR, IDAT,
// IDAT, IEND becomes IHDR, IDAT, IEND, whereas IDAT chunks with another chunk between them show up
// twice and fail the comparison with the expected list.
std::vector<std::string> typesOf(const std::vector<Chunk>& chunks) {
    std::vector<std::string> types;
    for (const auto& chunk : chunks) {
        if (types.empty() || types.back() != chunk.type || chunk.type != "IDAT") types.push_back(chunk.type);
    }
    return types;
}

// The IDAT chunks together carry one zlib stream, cut at arbitrary places, so their data must be
// joined in file order before inflating.
Bytes idatStream(const std::vector<Chunk>& chunks) {
    Bytes stream;
    for (const auto& chunk : chunks) {
        if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    }
    return stream;
}

// Checks everything a reader relies on in an encoded Raster: the chunk list, the one zlib
// stream and, through libpng, the header and the pixel bytes.
void expectFaithfulPng(const Bytes& png, const Raster& raster) {
    const auto chunks = chunksOf(png);
    const auto pixelBytes = raster.pixels.size();
    // The whole list is compared, so an extra chunk, a missing one or a wrong order fails. The
    // colour chunk is either sRGB or iCCP, not both.
    const std::vector<std::string> expectedTypes = {"IHDR", raster.space.isSRGB() ? "sRGB" : "iCCP", "IDAT", "IEND"};
    EXPECT_EQ(typesOf(chunks), expectedTypes);

    const auto rowBytes = static_cast<std::size_t>(raster.w) * 4;
    // Each row carries one filter byte in front of its pixels, which adds h bytes: a 1 x 9 image
    // inflates to 36 + 9 = 45.
    const auto filtered = inflateWhole(idatStream(chunks), pixelBytes + static_cast<std::size_t>(raster.h));
    // A fatal failure returns from this function only; the calling test carries on with its next
    // case.
    ASSERT_TRUE(filtered.has_value()) << "the image data is not one valid zlib stream";
    ASSERT_EQ(filtered->size(), static_cast<std::size_t>(raster.h) * (rowBytes + 1));
    for (std::int64_t y = 0; y < raster.h; ++y) {
        // Every (rowBytes + 1)th byte is a row's filter type, and PNG defines the types 0 to 4.
        EXPECT_LE((*filtered)[static_cast<std::size_t>(y) * (rowBytes + 1)], 4) << "row " << y;
    }

    const auto decoded = decodePng(png, pixelBytes);
    ASSERT_TRUE(decoded.has_value()) << "libpng rejects the file";
    EXPECT_EQ(decoded->facts.warnings, 0);
    EXPECT_EQ(decoded->facts.width, static_cast<png_uint_32>(raster.w));
    EXPECT_EQ(decoded->facts.height, static_cast<png_uint_32>(raster.h));
    EXPECT_EQ(decoded->facts.bitDepth, 8);
    EXPECT_EQ(decoded->facts.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(decoded->facts.interlace, PNG_INTERLACE_NONE);
    // Compared as a plain bool, so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(decoded->pixels == test_support::bytesOf(raster)) << "pixels differ after the round trip";
    if (raster.space.isSRGB()) {
        EXPECT_EQ(decoded->facts.srgbIntent, PNG_sRGB_INTENT_PERCEPTUAL);
        EXPECT_EQ(decoded->facts.iccSize, 0u);
    } else {
        EXPECT_EQ(decoded->facts.srgbIntent, -1);
        const auto profile = raster.space.iccProfile();
        EXPECT_TRUE(decoded->icc == Bytes(profile.begin(), profile.end()));
    }
}

struct SizeCase {
    std::int64_t w, h;
};

// Eight sizes with three kinds of content give 24 rasters, each with its own seed. A row of 600000
// pixels is 2,400,000 bytes. With bands of 2 MiB, 700 x 1500 splits into 748, 748 and 4 rows, and
// 517 x 1031 into 1014 and 17.
TEST(EncodePng, RoundTripsEverySizeAndContentThroughLibpng) {
    // Odd sizes, sizes whose bands come out uneven, and images of several bands, including a
    // single row longer than a band and a single column taller than one.
    const SizeCase sizes[] = {{1, 1}, {1, 9}, {9, 1}, {3, 5}, {517, 1031}, {700, 1500}, {600000, 1}, {1, 600001}};
    const Content contents[] = {Content::randomOpaque, Content::randomAlpha, Content::smooth};
    std::uint32_t seed = 1;
    for (const auto& size : sizes) {
        for (const auto content : contents) {
            SCOPED_TRACE(::testing::Message() << size.w << " x " << size.h << ", content " << static_cast<int>(content));
            const Raster raster = makeRaster(size.w, size.h, content, seed++);
            const auto png = test_support::encodePng(raster);
            ASSERT_TRUE(png.has_value()) << png.error().description;
            expectFaithfulPng(*png, raster);
        }
    }
}

// Collects a file in memory and accepts every write. Pieces are joined in the order they arrive,
// so a writer that hands over its bands out of order produces a broken file here.
class VectorSink final : public PngByteSink {
public:
    bool write(std::span<const std::uint8_t> piece) override {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    }
    Bytes bytes;
};

// Files of different strategies may differ, but each must decode to the same raster. A row is 301
// * 4 = 1204 bytes, so 50,000 bytes hold 41 rows and the image splits into 41, 41 and 15. One byte
// is less than a row, and the band then still gets one full row.
TEST(WritePng, EveryFilterStrategyAndCompressorGivesAFaithfulFile) {
    struct Case {
        const char* name;
        PngEncoding encoding;
    };
    // Small bands make many bands out of a small image.
    const Case cases[] = {
        {"default", PngEncoding{}},
        {"up, libdeflate 12", {test_support::makeUpBandFilter, 12, 50'000}},
        {"minimum sum, libdeflate 1", {test_support::makeMinimumSumBandFilter, 1, 50'000}},
        {"trial, libdeflate 6, one row per band", {makeTrialBandFilter, 6, 1}},
    };
    for (const auto content : {Content::smooth, Content::randomAlpha}) {
        const Raster raster = makeRaster(301, 97, content, 21);
        const auto view = image(raster);
        ASSERT_TRUE(view.has_value());
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", content " << static_cast<int>(content));
            VectorSink sink;
            ASSERT_TRUE(writePng(*view, c.encoding, sink));
            expectFaithfulPng(sink.bytes, raster);
        }
    }
}

// A patch laid over the image while encoding gives exactly the file of the patched raster, wherever
// the patch meets the band boundaries (the row above a band is read patched too); a patch that
// does not fit is refused.
TEST(WritePng, WithAPatchWritesThePatchedImage) {
    const Raster raster = makeRaster(61, 40, Content::smooth, 3);
    const auto view = image(raster);
    ASSERT_TRUE(view.has_value());
    // Builds a patch with a fixed byte pattern. It does not check the position, which lets the end
    // of the test ask for patches that stick out of the image.
    const auto patchOf = [&](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
        PixelPatch patch{x, y, w, h, PixelBytes(static_cast<std::size_t>(w * h * 4))};
        for (std::size_t i = 0; i < patch.pixels.size(); ++i) patch.pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return patch;
    };
    PngEncoding encoding;
    // 732 bytes per band cut the 40 rows into 13 bands of three and a last one of a single row.
    // Rows 3 to 5 form the second band, which the cases below refer to.
    encoding.bandBytes = 61 * 4 * 3;  // bands of three rows
    struct Case {
        const char* name;
        PixelPatch patch;
    };
    const Case cases[] = {
        {"inside one band", patchOf(10, 4, 5, 1)},
        {"first row of a band", patchOf(0, 3, 61, 1)},
        {"last row of a band (the next band's row above)", patchOf(30, 5, 31, 1)},
        {"across many bands, right edge", patchOf(50, 2, 11, 30)},
        {"the whole image", patchOf(0, 0, 61, 40)},
        {"bottom-right pixel", patchOf(60, 39, 1, 1)},
        {"empty", PixelPatch{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected image is patched first and then written without a patch, so both routes
        // must agree not just on the pixels but on every filter and compression choice.
        const Raster expected = test_support::patched(raster, c.patch);
        const auto expectedView = image(expected);
        ASSERT_TRUE(expectedView.has_value());
        VectorSink plain, withPatch;
        ASSERT_TRUE(writePng(*expectedView, encoding, plain));
        ASSERT_TRUE(writePng(*view, &c.patch, encoding, withPatch));
        EXPECT_EQ(withPatch.bytes, plain.bytes);
        expectFaithfulPng(withPatch.bytes, expected);
    }
    // Each of these leaves the 61 x 40 image by one: 58 + 4 = 62 columns, 39 + 2 = 41 rows, and a
    // start at column -1. They must be refused, not clipped.
    for (const auto& misfit : {patchOf(58, 0, 4, 1), patchOf(0, 39, 1, 2), patchOf(-1, 0, 1, 1)}) {
        // Fits the image but carries 15 bytes where 2 x 2 pixels need 16.
        PixelPatch shortOfBytes = patchOf(0, 0, 2, 2);
        shortOfBytes.pixels.pop_back();
        VectorSink sink;
        EXPECT_FALSE(writePng(*view, &misfit, encoding, sink));
        EXPECT_FALSE(writePng(*view, &shortOfBytes, encoding, sink));
    }
}

// Every band goes into an IDAT chunk of its own, and the chunks decode to the same pixels
// whatever the number of bands.
TEST(WritePng, EachBandHasAnImageDataChunkOfItsOwn) {
    const Raster raster = makeRaster(301, 97, Content::randomAlpha, 8);
    const auto view = image(raster);
    ASSERT_TRUE(view.has_value());
    const auto idatCount = [](const Bytes& png) {
        return std::ranges::count_if(test_support::pngChunks(png), [](const auto& place) { return place.type == "IDAT"; });
    };
    const std::size_t rowBytes = 301 * 4;
    // The expected counts are 97 bands of one row, then ten (nine of 10 rows and one of 7), then
    // two (96 rows and 1), then one, as 2 MiB hold 1741 rows.
    for (const std::size_t bandBytes : {rowBytes, rowBytes * 10, rowBytes * 96, std::size_t{2} << 20}) {
        SCOPED_TRACE(bandBytes);
        PngEncoding encoding;
        encoding.bandBytes = bandBytes;
        VectorSink sink;
        ASSERT_TRUE(writePng(*view, encoding, sink));
        const auto rowsPerBand = std::max<std::size_t>(1, bandBytes / rowBytes);
        // Rounds the division up, so a last, shorter band counts as a band.
        EXPECT_EQ(static_cast<std::size_t>(idatCount(sink.bytes)), (97 + rowsPerBand - 1) / rowsPerBand);
        expectFaithfulPng(sink.bytes, raster);
    }
}

// Smooth content is compressed harder, photo-like content not at all (bench/RESULTS.md): each
// image below gives exactly the file of one level throughout, a file that differs from level 3's.
// Whether the image is smooth is read from the patched rows: the photo-like image laid as a patch
// over the flat one gives the photo-like image's file.
TEST(WritePng, SmoothContentIsCompressedHarder) {
    constexpr std::int64_t w = 640, h = 256;
    const Raster photoLike = makeRaster(w, h, Content::smooth, 31);
    const auto rowBytes = static_cast<std::size_t>(w) * 4;
    const auto copyRow = [&](Raster& raster, std::int64_t from, std::int64_t to) {
        std::copy_n(raster.pixels.begin() + from * static_cast<std::ptrdiff_t>(rowBytes), rowBytes,
                    raster.pixels.begin() + to * static_cast<std::ptrdiff_t>(rowBytes));
    };
    // Flat: the first row throughout, with a dot every 37 pixels of each row moved.
    Raster flat = photoLike;
    for (std::int64_t y = 1; y < h; ++y) {
        copyRow(flat, 0, y);
        // The first dot moves one pixel to the right on each row. A row therefore differs from the
        // one above at the old and the new dot positions, about 35 of its 640 pixels, and the
        // filtered bands come out mostly zero without being empty.
        for (std::int64_t x = y % 37; x < w; x += 37) {
            auto& red = flat.pixels[static_cast<std::size_t>((y * w + x) * 4)];
            red = static_cast<std::uint8_t>(red ^ 0x55);
        }
    }
    // Photo-like, but every row the smoothness is sampled at (13, 45, ...) repeats the row above:
    // the image counts as smooth while none of its bands is mostly zeros.
    Raster sampledRowsRepeat = photoLike;
    // Touches rows 13, 45 and so on to 237, one in each band of 32 rows. The other rows keep their
    // noise.
    for (std::int64_t y = 13; y < h; y += 32) copyRow(sampledRowsRepeat, y - 1, y);

    PngEncoding encoding;
    encoding.bandBytes = rowBytes * 32;  // eight bands
    const auto encoded = [](const Raster& raster, const PngEncoding& how, const PixelPatch* patch = nullptr) {
        VectorSink sink;
        const auto view = image(raster);
        // The && keeps an empty view from being dereferenced; the expectation then fails and an
        // empty file is returned. A null patch stands for no patch.
        EXPECT_TRUE(view.has_value() && writePng(*view, patch, how, sink));
        return sink.bytes;
    };
    // Gives the reference encoding for a case: the same bands with one fixed level and no separate
    // level for smooth content.
    const auto atLevel = [&](int level) {
        PngEncoding how = encoding;
        how.level = level;
        how.smoothLevel = 0;
        return how;
    };
    struct Case {
        const char* name;
        // Refers to the rasters above without copying them, so they must outlive the table.
        const Raster& raster;
        int level;
    };
    const Case cases[] = {
        {"photo-like: level 3", photoLike, 3},
        {"flat: every band mostly zeros, level 6", flat, 6},
        {"smooth by its sampled rows only: one level more, 4", sampledRowsRepeat, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes byDefault = encoded(c.raster, encoding);
        EXPECT_EQ(byDefault, encoded(c.raster, atLevel(c.level)));
        // For the case at level 3 the two files are the same by the check before, so the
        // difference is asked for only at other levels.
        if (c.level != 3) {
            EXPECT_NE(byDefault, encoded(c.raster, atLevel(3)));
        }
        expectFaithfulPng(byDefault, c.raster);
    }
    const PixelPatch wholePhotoLike{0, 0, w, h, PixelBytes(photoLike.pixels.begin(), photoLike.pixels.end())};
    EXPECT_EQ(encoded(flat, encoding, &wholePhotoLike), encoded(photoLike, encoding));
}

// Accepts bytes up to a limit, then refuses every write.
class LimitedSink final : public PngByteSink {
public:
    explicit LimitedSink(std::size_t limit) : limit_(limit) {}
    bool write(std::span<const std::uint8_t> piece) override {
        // A piece is taken whole or not at all, and a total that exactly equals the limit still
        // passes.
        if (written_ + piece.size() > limit_) return false;
        written_ += piece.size();
        return true;
    }

private:
    std::size_t limit_;
    std::size_t written_ = 0;
};

// 20,000 bytes hold 16 rows of 1204, so the 97 rows make seven bands. The file is first written in
// full to learn its size, from which the later limits are taken.
TEST(WritePng, StopsAtTheFirstRefusedWriteWhereverItComes) {
    const Raster raster = makeRaster(301, 97, Content::smooth, 5);
    const auto view = image(raster);
    ASSERT_TRUE(view.has_value());
    PngEncoding encoding;
    encoding.bandBytes = 20'000;  // Many bands, so the refusal comes while workers are busy.
    VectorSink whole;
    ASSERT_TRUE(writePng(*view, encoding, whole));
    // Room for nothing, for the 8-byte signature, for a point inside the chunk after IHDR (which
    // ends at 8 + 25 = 33), for half the file, and for all but the last byte.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{8}, std::size_t{40}, whole.bytes.size() / 2, whole.bytes.size() - 1}) {
        SCOPED_TRACE(limit);
        LimitedSink sink(limit);
        EXPECT_FALSE(writePng(*view, encoding, sink));
    }
    // The counterpart to the limit one byte lower: with exactly enough room the write must
    // succeed.
    LimitedSink exact(whole.bytes.size());
    EXPECT_TRUE(writePng(*view, encoding, exact));
}

TEST(EncodePng, EmbedsTheExactProfileAndNoSrgbChunk) {
    const Bytes profile = test_support::wideGamutProfile();
    // An ICC header alone takes 128 bytes, so this makes sure the profile has content beyond it.
    ASSERT_GT(profile.size(), 128u);
    Raster raster = makeRaster(97, 61, Content::smooth, 7);
    // Changes only the colour space; the pixel bytes stay, and expectFaithfulPng now takes its
    // iCCP branch.
    raster.space = ColorSpace::withIccProfile(profile);
    const auto png = test_support::encodePng(raster);
    ASSERT_TRUE(png.has_value());
    expectFaithfulPng(*png, raster);

    // Independently of libpng: the iCCP chunk holds a name, compression method 0 and the zlib
    // stream of exactly the profile bytes.
    for (const auto& chunk : chunksOf(*png)) {
        if (chunk.type != "iCCP") continue;
        const auto nameEnd = std::find(chunk.data.begin(), chunk.data.end(), 0);
        ASSERT_NE(nameEnd, chunk.data.end());
        const std::string name(chunk.data.begin(), nameEnd);
        EXPECT_EQ(name, "ICC Profile");
        // Guards both uses below: with at least one byte behind the terminator, nameEnd + 1 can be
        // read and nameEnd + 2 is at most the end.
        ASSERT_LT(nameEnd + 1, chunk.data.end());
        EXPECT_EQ(*(nameEnd + 1), 0);
        const auto inflated = inflateWhole(Bytes(nameEnd + 2, chunk.data.end()), profile.size());
        ASSERT_TRUE(inflated.has_value());
        EXPECT_TRUE(*inflated == profile);
    }
}

// -1 x -4 is the tricky case: the product is 4 pixels and the 16 bytes match it, so only a check
// of the signs can refuse it. The empty rasters match their byte counts as well. A 2 x 2 raster
// needs 16 bytes and is tried with one fewer and one more.
TEST(EncodePng, RejectsMalformedRasters) {
    const Raster cases[] = {
        Raster{0, 1, PixelBytes(), ColorSpace::sRGB()},
        Raster{1, 0, PixelBytes(), ColorSpace::sRGB()},
        Raster{-1, -4, PixelBytes(16, 0), ColorSpace::sRGB()},
        Raster{2, 2, PixelBytes(15, 0), ColorSpace::sRGB()},
        Raster{2, 2, PixelBytes(17, 0), ColorSpace::sRGB()},
    };
    for (const auto& raster : cases) {
        SCOPED_TRACE(::testing::Message() << raster.w << " x " << raster.h << ", " << raster.pixels.size() << " bytes");
        const auto png = test_support::encodePng(raster);
        ASSERT_FALSE(png.has_value());
        EXPECT_EQ(png.error().description, "Could not create image");
    }
}

// Gives each test a folder of its own, named after the process and the test, so tests running at
// the same time do not meet.
class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("png_writer_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process number may have left behind.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(SaveTest, WritesTheSameBytesAsEncodePngOverAnExistingFile) {
    const Raster raster = makeRaster(700, 1500, Content::smooth, 11);
    const auto file = folder_ / "out.png";
    {
        // The temporary stream is closed at the end of the statement, so the filler is on disk
        // before savePng opens the file. If it were not truncated, the leftover x bytes would make
        // readFile differ from the encoded bytes.
        std::ofstream(file) << std::string(5'000'000, 'x');  // Longer than the PNG: must be truncated.
    }
    ASSERT_TRUE(test_support::savePng(raster, file).has_value());
    const auto encoded = test_support::encodePng(raster);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_TRUE(readFile(file) == *encoded);
    expectFaithfulPng(readFile(file), raster);
}

// Each failure needs its own stage: the malformed raster has 10 of its 64 bytes, the missing
// folder and the folder used as a file stop the creation, and Linux's /dev/full can be opened but
// fails every write for lack of space.
TEST_F(SaveTest, ReportsEachFailureWithItsText) {
    const Raster good = test_support::patternRaster(5, 3);
    const Raster malformed{4, 4, PixelBytes(10, 0), ColorSpace::sRGB()};
    struct Case {
        const char* what;
        const Raster* raster;
        std::filesystem::path file;
        const char* text;
    };
    const Case cases[] = {
        {"malformed raster", &malformed, folder_ / "malformed.png", "Could not create image"},
        {"missing folder", &good, folder_ / "missing" / "out.png", "Cannot create PNG"},
        {"a folder in the way", &good, folder_, "Cannot create PNG"},
        {"full disk", &good, "/dev/full", "PNG write failed (check free disk space)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = test_support::savePng(*c.raster, c.file);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().description, c.text);
    }
    // The raster is checked before anything is created.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "malformed.png"));
}

// A PNG whose rows all use one filter, compressed with zlib: lets libpng check each filter of
// our own on its own, whatever the adaptive choice would have picked.
Bytes pngWithFilter(const Raster& raster, PngFilter filter) {
    const auto rowBytes = static_cast<std::size_t>(raster.w) * 4;
    Bytes filtered(static_cast<std::size_t>(raster.h) * (rowBytes + 1));
    for (std::size_t y = 0; y < static_cast<std::size_t>(raster.h); ++y) {
        const std::span<const std::uint8_t> row(raster.pixels.data() + y * rowBytes, rowBytes);
        // The first row has no row above and passes an empty span. Later rows point at the
        // original pixels of the row above, not at its filtered form, because PNG filters predict
        // from unfiltered bytes.
        const auto prior = y == 0 ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(row.data() - rowBytes, rowBytes);
        filterRow(filter, row, prior, std::span<std::uint8_t>(filtered.data() + y * (rowBytes + 1), rowBytes + 1));
    }
    // Starts as the worst-case size for the buffer; compress replaces it with the real size, to
    // which the vector is then cut.
    uLongf compressedSize = compressBound(static_cast<uLong>(filtered.size()));
    Bytes compressed(compressedSize);
    EXPECT_EQ(compress(compressed.data(), &compressedSize, filtered.data(), static_cast<uLong>(filtered.size())), Z_OK);
    compressed.resize(compressedSize);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto put32 = [&png](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    auto chunk = [&](const char* type, const Bytes& data) {
        put32(static_cast<std::uint32_t>(data.size()));
        // Remembers where the type begins, since the CRC runs from there to the end of the data
        // and leaves out the length.
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        put32(static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
    };
    Bytes header;
    for (const std::int64_t v : {raster.w, raster.h}) {
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    // Bit depth 8, colour type 6 (RGB with alpha), then compression, filter method and interlace,
    // all 0. With width and height that makes the 13 bytes of an IHDR.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    return png;
}

TEST(PngFilters, EveryFilterDecodesBackThroughLibpng) {
    const PngFilter filters[] = {PngFilter::none, PngFilter::sub, PngFilter::up, PngFilter::average, PngFilter::paeth};
    // 1 x 1 has no neighbours at all, 1 x 6 only rows above and 6 x 1 only pixels to the left, so
    // the filters' edge rules are met separately before the general case.
    const SizeCase sizes[] = {{1, 1}, {1, 6}, {6, 1}, {37, 23}};
    for (const auto& size : sizes) {
        for (const auto content : {Content::randomAlpha, Content::smooth}) {
            const Raster raster = makeRaster(size.w, size.h, content, 3);
            for (const auto filter : filters) {
                SCOPED_TRACE(::testing::Message() << size.w << " x " << size.h << ", filter " << static_cast<int>(filter));
                const auto decoded = decodePng(pngWithFilter(raster, filter), raster.pixels.size());
                ASSERT_TRUE(decoded.has_value());
                EXPECT_TRUE(decoded->pixels == test_support::bytesOf(raster));
            }
        }
    }
}

}  // namespace
}  // namespace quorlin
