/*
 * Builds small PNG files in memory, decodes them and compares the pixels, sample layout, colour
 * space, orientation, frame count or failure text with what the source image should give. Checks
 * run at two depths: decodeSamples stops at the samples a PNG source delivers, while decodeCopy
 * goes on through the whole decoder to an RGBA raster, so a difference between the two shows which
 * stage caused it. The damage tests start from a valid file, then insert a chunk, flip bits or cut
 * the end off, and compare the outcome with that of the untouched pixels.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_source.hpp"
#include "image/png/png_reader.hpp"
#include "image/decode.hpp"
#include "support/png_decode_paths.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"

namespace quorlin {
namespace {

using test_support::Bytes;
using test_support::makePng;
using test_support::patternRaster;
using test_support::PngColor;
using test_support::PngDecodePath;
using test_support::PngImage;

// Decodes through the whole decoder from an exact-size copy of the bytes.
std::expected<DecodedImage, Failure> decodeCopy(const Bytes& png) {
    const Bytes exact(png.begin(), png.end());
    return decodeBytes(exact);
}

// Stops at the samples as the source delivers them, so that a test can look at the layout before
// the raster conversion hides it. The copy is declared before the source and therefore outlives
// it.
std::optional<DecodedSamples> decodeSamples(const Bytes& png) {
    const Bytes exact(png.begin(), png.end());
    auto source = openPngSource(exact, ImageLimits::ofThisProcess());
    if (source == nullptr) return std::nullopt;
    return source->decodeFirstImage();
}

// Copies into a plain vector so that decoded pixels compare directly with byte lists written out
// in a test.
Bytes bytesOf(const PixelBytes& pixels) { return Bytes(pixels.begin(), pixels.end()); }

// The rows are packed as PNG stores them, without filter bytes, and a row shorter than a whole
// byte is padded: three 4-bit pixels take two bytes.
PngImage image(std::int64_t w, std::int64_t h, PngColor color, int bitDepth, Bytes rows) {
    PngImage out;
    out.w = w;
    out.h = h;
    out.color = color;
    out.bitDepth = bitDepth;
    out.rows = std::move(rows);
    return out;
}

// The model and bits per pixel describe the samples before conversion, the expected bytes the
// raster after it. A gray image therefore has 8 bits per pixel in the first check and four bytes
// per pixel in the second.
TEST(PngDecode, ConvertsEveryEightBitAndSmallerKindIntoStraightRgba) {
    struct Case {
        std::string name;
        PngImage png;
        Bytes expected;
        ColorModel model;
        int bitsPerPixel;
    };
    // The four pixels use the indexes 0 to 3 in turn. Only two alpha values are given, so the
    // expected alphas are 0, 128, 255 and 255.
    PngImage palette = image(4, 1, PngColor::palette, 8, {0, 1, 2, 3});
    palette.palette = {{{10, 20, 30}}, {{40, 50, 60}}, {{70, 80, 90}}, {{1, 2, 3}}};
    palette.paletteAlpha = {0, 128};  // entries past the tRNS list stay opaque
    // Pixels are packed from the high bits down: 00 01 10 11 gives the indexes 0 to 3, and the 01
    // that opens the second byte gives a fifth pixel of index 1. The last six bits are padding and
    // must not become pixels.
    PngImage palette2 = image(5, 1, PngColor::palette, 2, {0b00011011, 0b01000000});
    palette2.palette = {{{10, 20, 30}}, {{40, 50, 60}}, {{70, 80, 90}}, {{1, 2, 3}}};
    // The first pixel equals the key and turns transparent while keeping its gray value; its
    // neighbour, one step away, stays opaque.
    PngImage grayKey = image(2, 1, PngColor::gray, 8, {77, 78});
    grayKey.transparentKey = std::array<std::uint16_t, 3>{77, 0, 0};
    // The two pixels differ only in blue, so a comparison that skipped the last channel would make
    // both transparent.
    PngImage rgbKey = image(2, 1, PngColor::rgb, 8, {1, 2, 3, 1, 2, 4});
    rgbKey.transparentKey = std::array<std::uint16_t, 3>{1, 2, 3};
    // The bits 1, 0, 1 put the keyed value in the middle: that pixel comes out as black with alpha
    // 0 between two opaque white ones.
    PngImage gray1Key = image(3, 1, PngColor::gray, 1, {0b10100000});
    gray1Key.transparentKey = std::array<std::uint16_t, 3>{0, 0, 0};

    // Gray of fewer than 8 bits is stretched to the full range: a 4-bit 7 becomes 7 * 17 = 119,
    // and the 2-bit values become 0, 85, 170 and 255. A transparent key adds an alpha channel, so
    // keyed gray is 16 bits per pixel where plain gray is 8, while colour is 32 with or without
    // alpha.
    const std::vector<Case> cases = {
        {"rgba", image(2, 1, PngColor::rgba, 8, {1, 2, 3, 4, 250, 251, 252, 0}), {1, 2, 3, 4, 250, 251, 252, 0},
         ColorModel::rgb, 32},
        {"rgb", image(2, 1, PngColor::rgb, 8, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}, ColorModel::rgb, 32},
        {"gray 8", image(2, 1, PngColor::gray, 8, {77, 0}), {77, 77, 77, 255, 0, 0, 0, 255}, ColorModel::monochrome, 8},
        {"gray 4", image(3, 1, PngColor::gray, 4, {0x07, 0xF0}), {0, 0, 0, 255, 119, 119, 119, 255, 255, 255, 255, 255},
         ColorModel::monochrome, 8},
        {"gray 2", image(4, 1, PngColor::gray, 2, {0b00011011}),
         {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}, ColorModel::monochrome, 8},
        {"gray 1", image(3, 1, PngColor::gray, 1, {0b10100000}), {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255},
         ColorModel::monochrome, 8},
        {"gray alpha", image(2, 1, PngColor::grayAlpha, 8, {90, 30, 7, 255}), {90, 90, 90, 30, 7, 7, 7, 255},
         ColorModel::monochrome, 16},
        {"gray with transparent key", grayKey, {77, 77, 77, 0, 78, 78, 78, 255}, ColorModel::monochrome, 16},
        {"gray 1 with transparent key", gray1Key, {255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255},
         ColorModel::monochrome, 16},
        {"rgb with transparent key", rgbKey, {1, 2, 3, 0, 1, 2, 4, 255}, ColorModel::rgb, 32},
        {"palette with tRNS", palette, {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 1, 2, 3, 255},
         ColorModel::rgb, 32},
        {"palette of 2 bits", palette2,
         {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255, 40, 50, 60, 255}, ColorModel::rgb, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = makePng(c.png);
        const auto samples = decodeSamples(png);
        ASSERT_TRUE(samples.has_value());
        EXPECT_EQ(samples->layout.model, c.model);
        EXPECT_EQ(samples->layout.bitsPerComponent, 8);
        EXPECT_EQ(samples->layout.bitsPerPixel, c.bitsPerPixel);
        // Rows carry no padding: two gray-alpha pixels of 16 bits take exactly 4 bytes.
        EXPECT_EQ(samples->layout.bytesPerRow, c.png.w * c.bitsPerPixel / 8);

        const auto decoded = decodeCopy(png);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        EXPECT_EQ(decoded->raster.w, c.png.w);
        EXPECT_EQ(decoded->raster.h, 1);
        EXPECT_EQ(bytesOf(decoded->raster.pixels), c.expected);
        EXPECT_TRUE(decoded->raster.space.isSRGB());
        EXPECT_EQ(decoded->orientation, 1);
    }
}

// Here the samples themselves must already equal the source raster byte for byte, with no
// conversion in between, and interlaced passes must have been put back into row order.
TEST(PngDecode, ColourRowsAreStraightRgbaThatTheRasterAdopts) {
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        Raster pixels = patternRaster(19, 11);
        // Index 3 is the first pixel's alpha and a step of 20 bytes is five pixels, so only alpha
        // bytes change: 3, 23, 43 and so on. With partly transparent pixels, colour multiplied by
        // alpha would no longer match the source. The cast keeps the low byte, since the index
        // passes 255.
        for (std::size_t i = 3; i < pixels.pixels.size(); i += 20) pixels.pixels[i] = static_cast<std::uint8_t>(i);
        PngImage png = test_support::rgbaPng(pixels);
        png.interlaced = interlaced;
        const auto samples = decodeSamples(makePng(png));
        ASSERT_TRUE(samples.has_value());
        EXPECT_EQ(samples->layout.bitsPerPixel, 32);
        EXPECT_EQ(samples->layout.alphaInfo, AlphaInfo::last);
        EXPECT_EQ(samples->layout.bytesPerRow, 19 * 4);
        EXPECT_EQ(bytesOf(samples->samples), test_support::bytesOf(pixels));
    }
}

// The source hands over 16-bit samples unchanged, and the refusal comes later, from the whole
// decoder. Both halves are checked, so the caller gets the specific message about depth and not a
// general decoding failure.
TEST(PngDecode, SixteenBitIsDecodedAndReportedAsSixteenBit) {
    struct Case {
        std::string name;
        PngImage png;
        int bitsPerPixel;
    };
    const std::vector<Case> cases = {
        {"gray 16", image(2, 1, PngColor::gray, 16, {1, 2, 3, 4}), 16},
        {"rgb 16", image(1, 1, PngColor::rgb, 16, {1, 2, 3, 4, 5, 6}), 48},
        {"rgba 16", image(1, 1, PngColor::rgba, 16, {1, 2, 3, 4, 5, 6, 7, 8}), 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = makePng(c.png);
        const auto samples = decodeSamples(png);
        ASSERT_TRUE(samples.has_value());
        EXPECT_EQ(samples->layout.bitsPerComponent, 16);
        EXPECT_EQ(samples->layout.bitsPerPixel, c.bitsPerPixel);
        // Each sample keeps the byte order of the file, high byte first, so the stored rows
        // compare directly.
        EXPECT_EQ(bytesOf(samples->samples), c.png.rows);
        const auto decoded = decodeCopy(png);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, failure_text::only8Bit);
    }
}

TEST(PngDecode, ColourSpaceComesFromICCPExactlyAndSrgbNamesNone) {
    const Bytes wide = test_support::wideGamutProfile(3000);
    PngImage withProfile = test_support::rgbaPng(patternRaster(3, 2));
    withProfile.iccProfile = wide;
    const auto decoded = decodeCopy(makePng(withProfile));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    const auto kept = decoded->raster.space.iccProfile();
    // The profile must come back byte for byte; an equivalent profile written anew would fail
    // here.
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), wide);

    PngImage srgb = test_support::rgbaPng(patternRaster(3, 2));
    srgb.srgb = true;
    const auto named = decodeCopy(makePng(srgb));
    ASSERT_TRUE(named.has_value());
    EXPECT_TRUE(named->raster.space.isSRGB());

    // A gray profile cannot describe the RGBA raster that gray pixels become, so the result is in
    // sRGB and the gray value 77 is carried over unchanged.
    PngImage gray = image(2, 1, PngColor::gray, 8, {77, 77});
    gray.iccProfile = test_support::grayProfile();
    const auto grayDecoded = decodeCopy(makePng(gray));
    ASSERT_TRUE(grayDecoded.has_value());
    EXPECT_TRUE(grayDecoded->raster.space.isSRGB());
    EXPECT_EQ(bytesOf(grayDecoded->raster.pixels), (Bytes{77, 77, 77, 255, 77, 77, 77, 255}));
}

// An iCCP chunk holding the profile under the given name (a keyword of 1 to 79 bytes), compressed
// with zlib.
Bytes iccpChunk(const Bytes& profile, std::string_view name = "ICC Profile") {
    // compress2 reads the length as the room available and overwrites it with the bytes written,
    // so the buffer starts at the worst-case size and is cut afterwards.
    uLongf length = compressBound(static_cast<uLong>(profile.size()));
    Bytes compressed(length);
    EXPECT_EQ(compress2(compressed.data(), &length, profile.data(), static_cast<uLong>(profile.size()), 9), Z_OK);
    compressed.resize(length);
    Bytes data(name.begin(), name.end());
    // The first zero ends the name, the second is the compression method, where 0 means zlib's
    // deflate.
    data.insert(data.end(), {0, 0});
    data.insert(data.end(), compressed.begin(), compressed.end());
    return test_support::pngChunk("iCCP", data);
}

// Writes each word high byte first, as PNG stores integers: 45455 is 0xB18F and becomes 00 00 B1
// 8F.
Bytes bigEndianWords(std::initializer_list<std::uint32_t> words) {
    Bytes bytes;
    for (const auto word : words) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    }
    return bytes;
}

// The profile that the file embeds is the photo's colour space, whatever it describes and
// whatever libpng makes of the chunks around it, on both decoding paths; only a damaged chunk or
// a profile that cannot describe RGB samples leaves the photo in sRGB.
TEST(PngDecode, AnEmbeddedProfileIsKeptByteForByteWhateverLibpngMakesOfIt) {
    std::ifstream in(std::filesystem::path(QUORLIN_FIXTURES) / "icc/sRGB_IEC61966-2-1_black_scaled.icc",
                     std::ios::binary);
    const Bytes knownSrgb{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A fixture that could not be opened would read as an empty vector, and an empty profile means
    // sRGB in the cases below, so the size is checked first.
    ASSERT_EQ(knownSrgb.size(), 3048u);
    const Bytes wide = test_support::wideGamutProfile();
    const Bytes large = test_support::wideGamutProfile(140000);
    const Bytes plain = makePng(test_support::rgbaPng(patternRaster(5, 3)));
    // Works on its own copy of the file and inserts the chunks one at a time before the named
    // type, so they end up in the order listed.
    const auto before = [](Bytes png, std::string_view type, std::initializer_list<Bytes> chunks) {
        for (const auto& chunk : chunks) png = test_support::insertPngChunk(png, type, chunk);
        return png;
    };
    // PNG stores gamma and chromaticities multiplied by 100000, so 45455 stands for 0.45455, about
    // 1/2.2.
    const Bytes srgbGamma = test_support::pngChunk("gAMA", bigEndianWords({45455}));
    const Bytes srgbChromaticities =
        test_support::pngChunk("cHRM", bigEndianWords({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}));
    // The last byte of a chunk belongs to its CRC, so the profile data is intact here and only the
    // checksum is wrong.
    Bytes damaged = iccpChunk(wide);
    damaged.back() ^= 0xFF;
    struct Case {
        std::string name;
        Bytes png;
        Bytes profile;  // empty: the named sRGB space
    };
    // The last four cases expect no profile: a bad CRC, a name of 80 bytes where 79 is the limit,
    // a gray profile on colour pixels, and a chunk placed after the image data. None of them may
    // cost the image its pixels.
    const std::vector<Case> cases = {
        {"well-known sRGB profile beside gAMA and cHRM",
         before(plain, "IDAT", {srgbGamma, srgbChromaticities, iccpChunk(knownSrgb)}), knownSrgb},
        {"profile beside chromaticities that cannot be inverted",
         before(plain, "IDAT", {iccpChunk(wide), test_support::pngChunk("cHRM", Bytes(32, 0))}), wide},
        {"profile beside a gamma out of range",
         before(plain, "IDAT", {test_support::pngChunk("gAMA", Bytes(4, 0)), iccpChunk(wide)}), wide},
        {"profile and an sRGB chunk",
         before(plain, "IDAT", {iccpChunk(wide), test_support::pngChunk("sRGB", Bytes{0})}), wide},
        {"profile larger than a first guess at its size", before(plain, "IDAT", {iccpChunk(large)}), large},
        {"damaged profile chunk", before(plain, "IDAT", {damaged}), {}},
        {"profile name longer than a keyword", before(plain, "IDAT", {iccpChunk(wide, std::string(80, 'n'))}), {}},
        {"gray profile in a colour image", before(plain, "IDAT", {iccpChunk(test_support::grayProfile())}), {}},
        {"profile after the image data", before(plain, "IEND", {iccpChunk(wide)}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both paths must report the same profile, otherwise an image's colours would depend on
        // which of them happened to decode it.
        for (const auto path : {PngDecodePath::automatic, PngDecodePath::libpngOnly}) {
            SCOPED_TRACE(path == PngDecodePath::automatic ? "fast path" : "libpng");
            const Bytes exact = c.png;
            const auto source = test_support::openPngSource(exact, path);
            ASSERT_NE(source, nullptr);
            const auto decoded = source->decodeFirstImage();
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(decoded->iccProfile, c.profile);
        }
        const auto image = decodeCopy(c.png);
        ASSERT_TRUE(image.has_value()) << image.error().description;
        const auto space = image->raster.space.iccProfile();
        // For the cases without a profile this compares two empty lists: the sRGB space that the
        // raster falls back to carries no profile bytes.
        EXPECT_EQ(Bytes(space.begin(), space.end()), c.profile);
        EXPECT_EQ(bytesOf(image->raster.pixels), test_support::bytesOf(patternRaster(5, 3)));
    }
}

TEST(PngDecode, ReadsTheOrientationFromEXIFBeforeOrAfterTheImageData) {
    PngImage before = test_support::rgbaPng(patternRaster(3, 2));
    before.exif = test_support::exifWithOrientation(6, true, false);
    const auto first = decodeCopy(makePng(before));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->orientation, 6);
    // The orientation is reported and not applied: value 6 is a quarter turn, which would have
    // made this 3 by 2 raster 2 wide.
    EXPECT_EQ(first->raster.w, 3);

    const Bytes plain = makePng(test_support::rgbaPng(patternRaster(3, 2)));
    // Placed just before IEND, the chunk is found only if reading goes on past the last IDAT.
    const Bytes after = test_support::insertPngChunk(plain, "IEND", test_support::pngChunk("eXIf", test_support::exifWithOrientation(8, false, false)));
    const auto second = decodeCopy(after);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->orientation, 8);
}

TEST(PngDecode, CountsTheFramesAnAnimationControlChunkDeclares) {
    const Raster a = patternRaster(4, 3);
    const Raster b = patternRaster(4, 3, 100);
    struct Case {
        std::string name;
        Bytes png;
        std::int64_t count;
    };
    Bytes damaged = test_support::makeAnimatedPng({a, b});
    for (const auto& place : test_support::pngChunks(damaged)) {
        // Eight bytes skip the chunk's length and type, and three more reach the low byte of the
        // big-endian frame count.
        if (place.type == "acTL") damaged[place.offset + 8 + 3] ^= 0x01;  // frame count 2 -> 3, CRC now wrong
    }
    // A count is believed only from an intact chunk that comes before the image data; the other
    // cases fall back to 1, like a still image.
    const std::vector<Case> cases = {
        {"still", makePng(test_support::rgbaPng(a)), 1},
        {"two frames", test_support::makeAnimatedPng({a, b}), 2},
        {"three frames", test_support::makeAnimatedPng({a, b, a}), 3},
        {"one frame", test_support::makeAnimatedPng({a}), 1},
        {"animation control with a bad CRC", damaged, 1},
        {"animation control after the image data", test_support::insertPngChunk(makePng(test_support::rgbaPng(a)), "IEND",
                                                                            test_support::pngChunk("acTL", Bytes{0, 0, 0, 2, 0, 0, 0, 0})),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes exact(c.png.begin(), c.png.end());
        const auto source = openPngSource(exact, ImageLimits::ofThisProcess());
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->imageCount(), c.count);
        const auto samples = source->decodeFirstImage();
        ASSERT_TRUE(samples.has_value());
        // The first image is the same whatever the count says, and the second frame has different
        // pixels, so decoding the wrong frame would show.
        EXPECT_EQ(bytesOf(samples->samples), test_support::bytesOf(a));
    }
}

// Cutting the file anywhere before the end of the last IDAT chunk loses pixels (or the proof that
// they are intact) and fails; what follows the image data may be missing.
TEST(PngDecode, TruncationFailsUnlessOnlyTheTrailerIsMissing) {
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        PngImage description = test_support::rgbaPng(patternRaster(23, 17));
        description.interlaced = interlaced;
        // The extra text chunk gives the file something to lose after its image data, so cuts fall
        // inside an ancillary chunk as well as inside IEND.
        const Bytes full = test_support::insertPngChunk(makePng(description), "IEND", test_support::pngChunk("tEXt", Bytes{'a', 0, 'b'}));
        std::size_t imageDataEnd = 0;
        for (const auto& place : test_support::pngChunks(full)) {
            // Twelve bytes cover the length, type and CRC around the data. Later IDAT chunks
            // overwrite earlier ones, which leaves the end of the last.
            if (place.type == "IDAT") imageDataEnd = place.offset + place.dataLength + 12;
        }
        ASSERT_GT(imageDataEnd, 0u);
        // Starts at 8 so that the signature is whole and the bytes still count as a PNG. A cut
        // exactly at the end of the image data must succeed, and one byte less must fail.
        for (std::size_t length = 8; length < full.size(); ++length) {
            SCOPED_TRACE("cut at " + std::to_string(length) + ", image data ends at " + std::to_string(imageDataEnd));
            const auto decoded = decodeCopy(test_support::truncatedCopy(full, length));
            if (length < imageDataEnd) {
                ASSERT_FALSE(decoded.has_value());
                EXPECT_EQ(decoded.error().description, failure_text::decodingFailed);
            } else {
                ASSERT_TRUE(decoded.has_value());
                EXPECT_EQ(bytesOf(decoded->raster.pixels), test_support::bytesOf(patternRaster(23, 17)));
            }
        }
    }
}

TEST(PngDecode, CorruptImageDataFailsButADamagedAncillaryChunkIsDropped) {
    // Noise does not compress, so libpng spreads the image data over several IDAT chunks.
    Raster pixels = patternRaster(96, 96);
    std::uint32_t state = 12345;
    // A fixed starting state gives the same noise on each run. Unsigned arithmetic wraps by
    // definition, and the top byte is taken because the low bits of such a generator repeat after
    // short periods.
    for (auto& byte : pixels.pixels) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    const Bytes full = makePng(test_support::rgbaPng(pixels));
    std::vector<test_support::ChunkPlace> idats;
    for (const auto& place : test_support::pngChunks(full)) {
        if (place.type == "IDAT") idats.push_back(place);
    }
    // At least three chunks are needed so that the damage below reaches a first, a middle and a
    // last one.
    ASSERT_GE(idats.size(), 3u);
    // The undamaged file has to decode, or the failures expected below would prove nothing.
    ASSERT_TRUE(decodeCopy(full).has_value());
    // Flips one data byte of a chunk and, when asked, rewrites the CRC so that only zlib can notice.
    const auto corrupted = [&](const test_support::ChunkPlace& idat, std::size_t at, bool fixCrc) {
        Bytes out = full;
        out[idat.offset + 8 + at] ^= 0x5A;
        if (fixCrc) {
            // The data is taken after the flip, so the rebuilt chunk has a CRC that fits the
            // damage. Its length is unchanged, so it overwrites the old chunk exactly.
            const Bytes data(out.begin() + static_cast<std::ptrdiff_t>(idat.offset + 8),
                             out.begin() + static_cast<std::ptrdiff_t>(idat.offset + 8 + idat.dataLength));
            const Bytes chunk = test_support::pngChunk("IDAT", data);
            std::copy(chunk.begin(), chunk.end(), out.begin() + static_cast<std::ptrdiff_t>(idat.offset));
        }
        return out;
    };
    for (std::size_t chunk = 0; chunk < idats.size(); ++chunk) {
        const auto& idat = idats[chunk];
        for (const bool fixCrc : {false, true}) {
            // In the first chunk, bytes 0 and 1 are the zlib header; in the last, the final byte
            // belongs to the Adler-32. The typed zeros and ones give the list a single element
            // type.
            for (const std::size_t at : {std::size_t{0}, std::size_t{1}, idat.dataLength / 2, idat.dataLength - 1}) {
                SCOPED_TRACE("IDAT " + std::to_string(chunk) + " byte " + std::to_string(at) +
                             (fixCrc ? ", CRC matching" : ", CRC wrong"));
                const auto decoded = decodeCopy(corrupted(idat, at, fixCrc));
                ASSERT_FALSE(decoded.has_value());
                EXPECT_EQ(decoded.error().description, failure_text::decodingFailed);
            }
        }
    }

    Bytes text = test_support::pngChunk("tEXt", Bytes{'k', 0, 'v'});
    // Spoils only the CRC of a chunk that carries no pixels; the image around it must still decode
    // completely.
    text.back() ^= 0xFF;
    const auto withBadText = decodeCopy(test_support::insertPngChunk(full, "IDAT", text));
    ASSERT_TRUE(withBadText.has_value()) << withBadText.error().description;
    EXPECT_EQ(bytesOf(withBadText->raster.pixels), test_support::bytesOf(pixels));
}

// None of the three opens: no bytes at all, a signature one byte short, and the start of a JPEG.
TEST(PngDecode, NotAPngIsNotOpened) {
    for (const Bytes& bytes : {Bytes{}, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, Bytes{0xFF, 0xD8, 0xFF, 0xE0}}) {
        EXPECT_EQ(openPngSource(bytes, ImageLimits::ofThisProcess()), nullptr);
    }
    // With the signature complete but no chunks behind it, the whole decoder must report a
    // decoding failure.
    const auto signatureOnly = decodeCopy(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    ASSERT_FALSE(signatureOnly.has_value());
    EXPECT_EQ(signatureOnly.error().description, failure_text::decodingFailed);
}

}  // namespace
}  // namespace quorlin
