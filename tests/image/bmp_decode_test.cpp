/*
 * Builds BMP files in memory, decodes them and compares the result with expected RGBA bytes or an
 * expected failure text. A test describes a file as a Bmp, build() turns it into bytes, and
 * decodeBytes() returns either an image or an error. Tables of good files go through expectLayouts
 * and most tables of bad ones through expectFailures; both carry on after a bad row. Some tests
 * patch single bytes of a built file to reach headers that its description does not produce. Two
 * tests look at memory: that skipped pixels are cleared, and that damaged data is refused before
 * the image is allocated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <ranges>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "image/decode.hpp"
#include "support/codec_writers.hpp"
#include "support/decode_checks.hpp"

// The case tables name only the fields of a file that differ from its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorlin {
namespace {

using test_support::Bmp;
using test_support::Bytes;
using test_support::expectSurvivesPng;
using test_support::pixelsOf;

Bytes build(const Bmp& bmp) { return test_support::buildBmp(bmp); }

// Palette quads (B, G, R, 0) of red, green, blue and white.
const Bytes fourColours{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
// These are in the decoder's order R, G, B, A, the reverse of the palette's B, G, R. As palette
// indices, red is 0, green 1, blue 2 and white 3.
constexpr std::uint8_t red[] = {255, 0, 0, 255};
constexpr std::uint8_t green[] = {0, 255, 0, 255};
constexpr std::uint8_t blue[] = {0, 0, 255, 255};
constexpr std::uint8_t white[] = {255, 255, 255, 255};
// The value expected wherever run-length codes leave a pixel out: transparent, with the colour
// bytes 0 too.
constexpr std::uint8_t clear[] = {0, 0, 0, 0};

// Joins whole pixels in reading order. Each pointer must lead to four bytes, since that many are
// copied.
Bytes rgba(std::initializer_list<const std::uint8_t*> pixels) {
    Bytes out;
    for (const auto* p : pixels) out.insert(out.end(), p, p + 4);
    return out;
}

// Fields left out of bmp keep their defaults, which the rows rely on: one row of pixels, 24 bits
// per pixel, no compression and a 40-byte header.
struct LayoutCase {
    const char* name;
    Bmp bmp;
    Bytes expected;  // RGBA, top row first
};

void expectLayouts(const std::vector<LayoutCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(build(c.bmp));
        // Records the failure and goes on. An ASSERT here would leave the function and hide the
        // results of the remaining rows.
        if (!decoded.has_value()) {
            ADD_FAILURE() << decoded.error().description;
            continue;
        }
        EXPECT_EQ(decoded->raster.w, c.bmp.width);
        // A negative height in the file means that rows are stored top first. The raster has the
        // plain count, so -2 becomes 2.
        EXPECT_EQ(decoded->raster.h, c.bmp.height < 0 ? -c.bmp.height : c.bmp.height);
        EXPECT_EQ(pixelsOf(*decoded), c.expected);
        // None of the table's files carries a profile, so the colour space must be sRGB.
        EXPECT_TRUE(decoded->raster.space.isSRGB());
        // 1 is the Exif value for an upright image; the row order has already been dealt with in
        // the pixels.
        EXPECT_EQ(decoded->orientation, 1);
    }
}

// File rows are padded to a multiple of four bytes and normally stored bottom row first. In the
// first case a row is 2 x 3 = 6 bytes plus 2 of padding, so the second stored row, 7 to 12,
// becomes the top one, and 7, 8, 9 turns into 9, 8, 7, 255. Small indices are read from the high
// bits down: 0x21, 0x30 gives 2, 1, 3 and 0b0100'0000 gives 0, 1, 0. Masked pixels are
// little-endian words: 0x00, 0x7C is 0x7C00, full red in 5-5-5.
TEST(BmpDecode, LayoutsDecodeToStraightRgba) {
    // In run-length data a pair (count, value) is a run, and a leading 0 is an escape: 0 ends the
    // line, 1 the bitmap, 2 starts a delta, and 3 or more a literal padded to an even length. The
    // first RLE8 case reads as four times index 2, end of line, the literal 0, 1, 3, 1, end of
    // line, end of bitmap; its blue run is the bottom row. An RLE4 run alternates two indices, so
    // (2, 0x12) is green, blue. RLE24 has a B, G, R triple for the value, and its literal of 9
    // bytes takes one of padding.
    const std::vector<LayoutCase> cases = {
        {"24-bit bottom-up with row padding",
         {.width = 2, .height = 2, .data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
         {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
        {"24-bit top-down",
         {.width = 1, .height = -2, .data = {1, 2, 3, 0, 4, 5, 6, 0}},
         {3, 2, 1, 255, 6, 5, 4, 255}},
        {"32-bit whose fourth byte is padding",
         {.width = 2, .bits = 32, .data = {30, 20, 10, 0x80, 60, 50, 40, 0}},
         {10, 20, 30, 255, 40, 50, 60, 255}},
        {"32-bit bit fields with an alpha mask",
         {.width = 2,
          .bits = 32,
          .compression = 3,
          .data = {30, 20, 10, 0x80, 60, 50, 40, 0},
          .headerSize = 124,
          .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
         {10, 20, 30, 128, 40, 50, 60, 0}},
        {"16-bit 5-5-5",
         {.width = 2, .bits = 16, .data = {0x00, 0x7C, 0xFF, 0x7F}},
         rgba({red, white})},
        {"8-bit palette", {.width = 3, .bits = 8, .palette = fourColours, .data = {0, 1, 2, 0}},
         rgba({red, green, blue})},
        {"4-bit palette", {.width = 3, .bits = 4, .palette = fourColours, .data = {0x21, 0x30, 0, 0}},
         rgba({blue, green, white})},
        {"1-bit palette", {.width = 3, .bits = 1, .palette = Bytes(fourColours.begin(), fourColours.begin() + 8),
                           .data = {0b0100'0000, 0, 0, 0}},
         rgba({red, green, red})},
        {"RLE8 with a run, a literal and end of lines",
         {.width = 4,
          .height = 2,
          .bits = 8,
          .compression = 1,
          .palette = fourColours,
          .data = {4, 2, 0, 0, 0, 4, 0, 1, 3, 1, 0, 0, 0, 1}},
         rgba({red, green, white, green, blue, blue, blue, blue})},
        {"RLE8 ending early leaves the rest transparent",
         {.width = 2, .height = 2, .bits = 8, .compression = 1, .palette = fourColours, .data = {2, 1, 0, 1}},
         rgba({clear, clear, green, green})},
        {"RLE4 with a run and a literal",
         {.width = 5,
          .height = 1,
          .bits = 4,
          .compression = 2,
          .palette = fourColours,
          .data = {2, 0x12, 0, 3, 0x30, 0x20, 0, 1}},
         rgba({green, blue, white, red, blue})},
        {"2-bit palette", {.width = 3, .bits = 2, .palette = fourColours, .data = {0b1110'0100, 0, 0, 0}},
         rgba({white, blue, green})},
        {"pixels after a gap that follows the palette",
         {.width = 3, .bits = 8, .palette = fourColours, .data = {0, 1, 2, 0}, .gap = 6},
         rgba({red, green, blue})},
        {"OS/2 1.x header with a palette of three B, G, R triples",
         {.width = 3, .bits = 8, .palette = {0, 0, 255, 0, 255, 0, 255, 0, 0}, .data = {2, 1, 0, 0}, .headerSize = 12},
         rgba({blue, green, red})},
        {"OS/2 2.x header cut to 16 bytes",
         {.width = 2, .bits = 8, .palette = fourColours, .data = {3, 0, 0, 0}, .headerSize = 16},
         rgba({white, red})},
        {"16-bit 5-6-5 bit fields after the header, then a colour table",
         {.width = 2,
          .bits = 16,
          .compression = 3,
          .palette = fourColours,
          .data = {0x00, 0xF8, 0xFF, 0xFF},
          .masks = {0xF800, 0x07E0, 0x001F, 0}},
         rgba({red, white})},
        // v * 255 / (2^n - 1), rounded: a 2-bit 3 is 255 and a 3-bit 3 is 109, where shifting
        // would give 192 and 96.
        {"16-bit 2-3-1 channels are scaled",
         {.width = 2, .bits = 16, .compression = 3, .data = {0x36, 0x00, 0x1F, 0x00}, .masks = {0x30, 0x0E, 0x01, 0}},
         {255, 109, 0, 255, 85, 255, 255, 255}},
        {"16-bit 4-4-4-4 with an alpha mask",
         {.width = 2,
          .bits = 16,
          .compression = 3,
          .data = {0x00, 0x8F, 0xE3, 0xF1},
          .headerSize = 124,
          .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}},
         {255, 0, 0, 136, 17, 238, 51, 255}},
        {"32-bit ALPHABITFIELDS after a 40-byte header, channels in an unusual order",
         {.width = 1,
          .bits = 32,
          .compression = 6,
          .data = {0x44, 0x33, 0x22, 0x11},
          .masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}},
         {0x33, 0x22, 0x11, 0x44}},
        {"32-bit bit fields in a 52-byte header, which has no alpha mask",
         {.width = 1,
          .bits = 32,
          .compression = 3,
          .data = {30, 20, 10, 0x80},
          .headerSize = 52,
          .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
         {10, 20, 30, 255}},
        {"32-bit bit fields in a 56-byte header with an alpha mask",
         {.width = 1,
          .bits = 32,
          .compression = 3,
          .data = {30, 20, 10, 0x80},
          .headerSize = 56,
          .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
         {10, 20, 30, 128}},
        {"16-bit whose unused top bit is set stays opaque", {.width = 1, .bits = 16, .data = {0x1F, 0x80, 0, 0}},
         rgba({blue})},
        {"RLE24 in an OS/2 2.x header",
         {.width = 5,
          .bits = 24,
          .compression = 4,
          .data = {2, 0, 0, 255, 0, 3, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 1},
          .headerSize = 64},
         rgba({red, red, blue, green, red})},
        // Bottom row: a delta skips the first pixel and an early end of line the last; top row:
        // the end of the bitmap comes after one pixel.
        {"RLE4 delta and early ends leave pixels transparent",
         {.width = 4,
          .height = 2,
          .bits = 4,
          .compression = 2,
          .palette = fourColours,
          .data = {0, 2, 1, 0, 2, 0x12, 0, 0, 1, 0x30, 0, 1}},
         rgba({white, clear, clear, clear, clear, green, blue, clear})},
    };
    expectLayouts(cases);
}

// Uncompressed (BI_RGB) 32-bit pixels: B, G, R and a fourth byte that a version 4 or 5 header's
// alpha mask makes alpha, unless it is 0 in every pixel (padding left by an old writer); behind a
// 40-byte header it is padding whatever it holds.
TEST(BmpDecode, UncompressedThirtyTwoBitPixelsTakeTheAlphaMaskOfVersion4And5Headers) {
    // In the order red, green, blue, alpha. Read as a little-endian word, the fourth byte of a
    // pixel is the top one, 0xFF000000.
    constexpr std::array<std::uint32_t, 4> argbMasks{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // Two rows, bottom-up: the top one 255 and 128, the bottom one 64 and 0 (four quadrants).
    const auto pixels = [](std::array<std::uint8_t, 4> alphas) {
        // The four alphas are given in reading order, but the file starts with the bottom row, so
        // entries 2 and 3 are written first.
        return Bytes{10, 20, 30, alphas[2], 40, 50, 60, alphas[3], 70, 80, 90, alphas[0], 100, 110, 120, alphas[1]};
    };
    const auto decoded = [](std::array<std::uint8_t, 4> alphas) {
        // The same picture as the decoder should return it: top row first and colours as R, G, B,
        // so the stored 70, 80, 90 becomes 90, 80, 70.
        return Bytes{90, 80, 70, alphas[0], 120, 110, 100, alphas[1], 30, 20, 10, alphas[2], 60, 50, 40, alphas[3]};
    };
    // The rows cover both sides of the rule. A single alpha of 1 among zeros is enough for the
    // mask to count, so the other three pixels become transparent. With four zeros the picture is
    // opaque. Where the mask is absent or shares bits with a colour, or the header has 40 bytes,
    // the fourth byte is ignored even when it is 128 or 64.
    const std::vector<LayoutCase> cases = {
        {"version 5 header, alpha 255, 128, 64 and 0",
         {.width = 2, .height = 2, .bits = 32, .data = pixels({255, 128, 64, 0}), .headerSize = 124, .masks = argbMasks},
         decoded({255, 128, 64, 0})},
        {"version 4 header, one pixel's alpha 1 among zeros",
         {.width = 2, .height = 2, .bits = 32, .data = pixels({0, 0, 1, 0}), .headerSize = 108, .masks = argbMasks},
         decoded({0, 0, 1, 0})},
        {"version 5 header whose colour masks are 0: the colours keep their bytes, alpha its mask",
         {.width = 2, .height = 2, .bits = 32, .data = pixels({255, 254, 2, 0}), .headerSize = 124,
          .masks = {0, 0, 0, 0xFF000000}},
         decoded({255, 254, 2, 0})},
        {"version 5 header, every alpha byte 0: opaque",
         {.width = 2, .height = 2, .bits = 32, .data = pixels({0, 0, 0, 0}), .headerSize = 124, .masks = argbMasks},
         decoded({255, 255, 255, 255})},
        {"version 5 header without an alpha mask: padding",
         {.width = 2, .height = 2, .bits = 32, .data = pixels({0, 128, 64, 0}), .headerSize = 124,
          .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0}},
         decoded({255, 255, 255, 255})},
        {"version 5 header whose alpha mask overlaps the colours: padding",
         {.width = 2, .height = 2, .bits = 32, .data = pixels({0, 128, 64, 0}), .headerSize = 124,
          .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x000000FF}},
         decoded({255, 255, 255, 255})},
        {"40-byte header with fourth bytes that are not 0: padding",
         {.width = 2, .height = 2, .bits = 32, .data = pixels({255, 128, 64, 0})},
         decoded({255, 255, 255, 255})},
    };
    expectLayouts(cases);
}

// The profile must come back byte for byte, and the pixels must not be converted through it: 1, 2,
// 3 is merely reordered to 3, 2, 1. The 124-byte header is the version that has room for an
// embedded profile.
TEST(BmpDecode, EmbeddedProfileIsKept) {
    const Bytes profile = test_support::displayProfile();
    const auto decoded = decodeBytes(build({.width = 1, .bits = 24, .data = {1, 2, 3, 0}, .headerSize = 124,
                                            .profile = profile}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    const auto kept = decoded->raster.space.iccProfile();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
    EXPECT_EQ(pixelsOf(*decoded), (Bytes{3, 2, 1, 255}));
}

TEST(BmpDecode, FilesCutShortOrDamagedFail) {
    // Rows of 4 x 3 = 12 bytes need no padding, so 48 bytes of pixels follow the 14-byte file
    // header and the 40-byte info header, 54 bytes in all.
    const auto plain = build({.width = 4, .height = 4, .data = Bytes(48, 7)});
    auto damagedHeaderSize = plain;
    // Bytes 14 to 17 hold the info header's size, lowest byte first. Changing the last one turns
    // 40 into 0x7F000028.
    damagedHeaderSize[17] = 0x7F;
    // A colour count read as a negative int once made the library ask for gigabytes.
    auto damagedColourCount = plain;
    // The count of colours used lies 32 bytes into the info header, at 14 + 32 = 46. Four bytes of
    // 0xF7 set the sign bit, so it is negative as a signed number.
    std::fill(damagedColourCount.begin() + 46, damagedColourCount.begin() + 50, 0xF7);
    // The same file as the first RLE8 layout, which decodes when whole. Both cuts fall within its
    // 14 bytes of data and remove the end-of-bitmap code.
    const auto rle = build({.width = 4,
                            .height = 2,
                            .bits = 8,
                            .compression = 1,
                            .palette = fourColours,
                            .data = {4, 2, 0, 0, 0, 4, 0, 1, 3, 1, 0, 0, 0, 1}});
    struct CutCase {
        const char* name;
        Bytes file;
        std::string_view text;
    };
    // The text depends on what is damaged. With a readable header and too little data it is
    // decodingFailed; when the header itself cannot be used it is unreadableImage. Keeping 54
    // bytes leaves both headers and no pixels, while keeping 20 ends inside the info header.
    const std::vector<CutCase> cases = {
        {"plain, one byte short", Bytes(plain.begin(), plain.end() - 1), failure_text::decodingFailed},
        {"plain, one row short", Bytes(plain.begin(), plain.end() - 12), failure_text::decodingFailed},
        {"plain, no pixels", Bytes(plain.begin(), plain.begin() + 54), failure_text::decodingFailed},
        {"rle, inside a literal", Bytes(rle.begin(), rle.end() - 9), failure_text::decodingFailed},
        {"rle, before the last row", Bytes(rle.begin(), rle.end() - 6), failure_text::decodingFailed},
        {"header only", Bytes(plain.begin(), plain.begin() + 20), failure_text::unreadableImage},
        {"info header of a size no version has", damagedHeaderSize, failure_text::unreadableImage},
        {"more colours than fit before the pixels", damagedColourCount, failure_text::unreadableImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(c.file);
        // Has to stop the test, because error() may be read only when there is no value.
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, c.text);
    }
}

// The text is a view, so it must refer to something that outlives the table, as the failure_text
// constants do.
struct FailureCase {
    const char* name;
    Bytes file;
    std::string_view text;
};

void expectFailures(const std::vector<FailureCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(c.file);
        // A file that decodes has no error to compare, so the row is reported and the next one
        // tried.
        if (decoded.has_value()) {
            ADD_FAILURE() << "decoded";
            continue;
        }
        EXPECT_EQ(decoded.error().description, c.text);
    }
}

// The count must not exceed the file's size. The cast makes the iterator arithmetic signed.
Bytes withoutLast(std::size_t count, const Bytes& file) { return Bytes(file.begin(), file.end() - static_cast<std::ptrdiff_t>(count)); }

// RLE8 with the four-colour palette, so indices 0 to 3 are valid and 4 is the first bad one.
// Nothing is checked here, which lets callers pass broken codes and huge sizes.
Bytes rle8(std::int32_t width, std::int32_t height, Bytes data) {
    return build({.width = width, .height = height, .bits = 8, .compression = 1, .palette = fourColours,
                  .data = std::move(data)});
}

// Each file has a usable header except the top-down one; the fault lies in where the codes lead or
// where they end.
TEST(BmpDecode, RunLengthDataOutsideTheImageFails) {
    auto topDown = rle8(2, 1, {2, 0, 0, 1});
    // The height is a signed little-endian number 8 bytes into the info header, at 14 + 8 = 22.
    // Run-length data cannot be stored top-down, so the header is refused before the codes are
    // read.
    topDown[22] = 0xFF, topDown[23] = 0xFF, topDown[24] = 0xFF, topDown[25] = 0xFF;  // height -1
    // On a row of two pixels, a run or literal of 3 is one too many. A delta may reach x = 2, just
    // past the last pixel, but the run of one after it may not write there. One end of line after
    // the last row is fine, as the layouts above show; the second one fails. A literal of three
    // indices needs a fourth byte as padding, so data that stops at the third is cut short.
    expectFailures({
        {"run past the end of a row", rle8(2, 1, {3, 0, 0, 1}), failure_text::decodingFailed},
        {"literal past the end of a row", rle8(2, 1, {0, 3, 0, 1, 2, 0, 0, 1}), failure_text::decodingFailed},
        {"delta past the right edge", rle8(2, 2, {0, 2, 3, 0, 0, 1}), failure_text::decodingFailed},
        {"delta past the top row", rle8(2, 2, {0, 2, 0, 3, 0, 1}), failure_text::decodingFailed},
        {"run after a delta to the right edge", rle8(2, 1, {0, 2, 2, 0, 1, 0, 0, 1}), failure_text::decodingFailed},
        {"end of line after the last row", rle8(2, 1, {2, 0, 0, 0, 0, 0, 0, 1}), failure_text::decodingFailed},
        {"index outside the palette", rle8(2, 1, {2, 4, 0, 1}), failure_text::decodingFailed},
        {"data ending inside a delta", rle8(2, 2, {2, 1, 0, 2, 1}), failure_text::decodingFailed},
        {"data ending inside a literal's padding", rle8(3, 1, {0, 3, 1, 2, 3}), failure_text::decodingFailed},
        {"RLE4 run past the end of a row",
         build({.width = 3, .bits = 4, .compression = 2, .palette = fourColours, .data = {4, 0x12, 0, 1}}),
         failure_text::decodingFailed},
        {"RLE24 run cut short",
         build({.width = 2, .bits = 24, .compression = 4, .data = {2, 0, 0}, .headerSize = 64}),
         failure_text::decodingFailed},
        // Limits are checked before the image (all transparent here) is allocated.
        {"a few bytes declaring 2^31-1 x 2^31-1 pixels", rle8(0x7FFFFFFF, 0x7FFFFFFF, {0, 1}),
         failure_text::decodingFailed},
        {"stored top-down", topDown, failure_text::unreadableImage},
    });
}

// Memory that held an opaque picture comes back for the next one of the same size; the pixels
// that the codes skip must still come out transparent.
TEST(BmpDecode, SkippedRunLengthPixelsAreTransparentInReusedMemory) {
    // The block below ends the opaque picture's life before the second decode, so that its memory
    // is free to be handed out again.
    constexpr std::int32_t side = 1024;
    {
        // A row is 1024 x 3 = 3072 bytes, a multiple of four, so the data needs no padding.
        // Filling it with 255 makes stale bytes show up as white, not as zeros.
        const auto opaque = decodeBytes(build({.width = side, .height = side, .data = Bytes(side * side * 3, 255)}));
        ASSERT_TRUE(opaque.has_value());
    }
    // Two green pixels at the bottom left, a delta 5 right and 3 up, one blue pixel, the end.
    const auto decoded = decodeBytes(rle8(side, side, {2, 1, 0, 2, 5, 3, 1, 2, 0, 1}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    const auto& pixels = decoded->raster.pixels;
    // Here y counts from the top, four bytes per pixel, with no gap between rows.
    const auto at = [&](std::size_t x, std::size_t y) {
        const auto* p = pixels.data() + (y * side + x) * 4;
        return Bytes(p, p + 4);
    };
    EXPECT_EQ(at(0, side - 1), rgba({green}));
    EXPECT_EQ(at(1, side - 1), rgba({green}));
    // After the run of two the position is x = 2 in the bottom row. The delta adds 5 and goes up
    // 3, which gives x = 7 in row side - 1 - 3 = side - 4 from the top.
    EXPECT_EQ(at(7, side - 4), rgba({blue}));
    const std::size_t count = pixels.size() / 4;
    // Requires the colour bytes to be 0 as well as the alpha, so leftover colour under a
    // transparent pixel would also be caught.
    const auto cleared = std::ranges::count_if(std::views::iota(std::size_t{0}, count), [&](std::size_t i) {
        return pixels[i * 4] == 0 && pixels[i * 4 + 1] == 0 && pixels[i * 4 + 2] == 0 && pixels[i * 4 + 3] == 0;
    });
    // Two green pixels and one blue are drawn; the other 1024 x 1024 - 3 = 1048573 must be clear.
    EXPECT_EQ(cleared, static_cast<std::ptrdiff_t>(count) - 3);
}

// Linux reports ru_maxrss in KiB. It is the highest value the process has reached and never falls,
// so a difference between two readings shows growth beyond the earlier peak.
std::int64_t peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(BmpDecode, DamagedRunLengthDataFailsBeforeTheImageIsAllocated) {
    // 8192 x 8192 pixels, 256 MiB as RGBA; the second run names a colour the palette lacks.
    const auto file = rle8(8192, 8192, {200, 1, 0, 0, 200, 9, 0, 1});
    // Taken after the file is built, so that its own memory is not counted.
    const std::int64_t before = peakResidentKiB();
    const auto decoded = decodeBytes(file);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().description, failure_text::decodingFailed);
    // The limit is 32 MiB, an eighth of the 256 MiB that the pixels would fill. The codes
    // therefore have to be checked in a pass of their own before the image memory is touched.
    EXPECT_LT(peakResidentKiB() - before, 32 * 1024);
}

TEST(BmpDecode, DamagedHeadersAndPixelsFail) {
    auto twoPlanes = build({.width = 1, .data = {1, 2, 3, 0}});
    // The number of planes is 12 bytes into the info header, at 14 + 12 = 26, and BMP allows no
    // value but 1.
    twoPlanes[26] = 2;
    // Builds a 16-bit pixel with its bits all set and complete row padding, so the masks are the
    // one thing that can be at fault. They are in the order red, green, blue, alpha.
    const auto bitFields16 = [](std::array<std::uint32_t, 4> masks) {
        return build({.width = 1, .bits = 16, .compression = 3, .data = {0xFF, 0xFF, 0, 0}, .masks = masks});
    };
    // Each mask must be present, unbroken, within the pixel's width and apart from the others.
    // 0xFF00 and 0x0FF0 share 0x0F00, 0xF00F has a gap in the middle, and 0x1F0000 starts at bit
    // 16, beyond a 16-bit pixel. These are header faults, hence unreadableImage, while a bad index
    // or a cut palette is a decodingFailed.
    expectFailures({
        {"index outside a short palette", build({.width = 2, .bits = 8, .palette = fourColours, .data = {1, 4, 0, 0}}),
         failure_text::decodingFailed},
        {"file ending inside the palette", withoutLast(2, build({.width = 1, .bits = 8, .palette = fourColours})),
         failure_text::decodingFailed},
        {"no blue mask", bitFields16({0xFF00, 0x00FF, 0, 0}), failure_text::unreadableImage},
        {"overlapping masks", bitFields16({0xFF00, 0x0FF0, 0x000F, 0}), failure_text::unreadableImage},
        {"a mask with a hole", bitFields16({0xF00F, 0x0F00, 0x00F0, 0}), failure_text::unreadableImage},
        {"a mask beyond 16 bits", bitFields16({0x1F0000, 0x07E0, 0x001F, 0}), failure_text::unreadableImage},
        {"two planes", twoPlanes, failure_text::unreadableImage},
        {"3 bits per pixel", build({.width = 1, .bits = 3, .palette = fourColours, .data = {0, 0, 0, 0}}),
         failure_text::unreadableImage},
        {"RLE8 over 4-bit pixels", build({.width = 1, .bits = 4, .compression = 1, .palette = fourColours,
                                          .data = {1, 0, 0, 1}}),
         failure_text::unreadableImage},
    });
}

// Variants that are valid BMP but not decoded here: refused with the text that says why, never
// decoded wrongly.
TEST(BmpDecode, VariantsNotDecodedAreRefused) {
    auto linked = build({.width = 1, .data = {1, 2, 3, 0}, .headerSize = 124});
    // The colour space type is at 14 + 56 = 70 in the longer headers. It is a little-endian
    // number, so its letters are stored in reverse.
    linked[70] = 'K', linked[71] = 'N', linked[72] = 'I', linked[73] = 'L';  // 'LINK'
    const Bytes jpegStart{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10};
    // A compression number has to be read together with the header. 3 means bit fields behind 124
    // bytes but Huffman 1D behind the 64-byte OS/2 header, and 4 means an embedded JPEG here but
    // RLE24 in the OS/2 layout above. A channel wider than 8 bits gives only8Bit: 0x3FF00000 has
    // ten bits and 0x7FC0 nine. The cut 10-10-10-2 file declares two pixels, 8 bytes, and holds 4.
    expectFailures({
        {"10-10-10-2 bit fields",
         build({.width = 1, .bits = 32, .compression = 3, .data = {1, 2, 3, 4}, .headerSize = 124,
                .masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}}),
         failure_text::only8Bit},
        {"16-bit 1-9-2-4 bit fields",
         build({.width = 1, .bits = 16, .compression = 3, .data = {1, 2, 0, 0}, .headerSize = 124,
                .masks = {0x8000, 0x7FC0, 0x0030, 0x000F}}),
         failure_text::only8Bit},
        {"64-bit", build({.width = 1, .bits = 64, .data = {0, 0x20, 0, 0x10, 0, 0, 0, 0x20}}), failure_text::only8Bit},
        // The data is checked before the depth: a cut file is a decoding failure at any depth.
        {"10-10-10-2 bit fields cut short",
         build({.width = 2, .bits = 32, .compression = 3, .data = {1, 2, 3, 4}, .headerSize = 124,
                .masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}}),
         failure_text::decodingFailed},
        {"embedded JPEG", build({.width = 1, .bits = 0, .compression = 4, .data = jpegStart, .headerSize = 124}),
         failure_text::decodingFailed},
        {"embedded PNG", build({.width = 1, .bits = 0, .compression = 5, .data = {0x89, 'P', 'N', 'G'},
                                .headerSize = 124}),
         failure_text::decodingFailed},
        {"OS/2 Huffman 1D", build({.width = 8, .bits = 1, .compression = 3, .palette = fourColours,
                                   .data = {0, 0, 0, 0}, .headerSize = 64}),
         failure_text::decodingFailed},
        {"linked profile", linked, failure_text::decodingFailed},
        {"CMYK", build({.width = 1, .bits = 32, .compression = 11, .data = {1, 2, 3, 4}}),
         failure_text::rgbOrGrayRequired},
        {"CMYK RLE8", build({.width = 1, .bits = 8, .compression = 12, .palette = fourColours, .data = {1, 0, 0, 1}}),
         failure_text::rgbOrGrayRequired},
    });
}

// One picture with direct colours and one with a palette, both opaque. The second uses indices 0,
// 1 and 3, followed by one byte of row padding.
TEST(BmpDecode, OpaqueImagesSurvivePng) {
    expectSurvivesPng(build({.width = 2, .height = 2, .data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}}));
    expectSurvivesPng(build({.width = 3, .bits = 8, .palette = fourColours, .data = {0, 1, 3, 0}}));
}

}  // namespace
}  // namespace quorlin
