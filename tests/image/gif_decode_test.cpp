/*
 * Writes small GIF files in memory and checks the pixels or the failure text that decodeBytes
 * gives for them. The frame is drawn onto a screen that may be larger, colours come from the
 * file's palette or the frame's own, and interlaced rows must land in their places. Damaged files
 * get different texts depending on whether the cut falls before or after the end of the file's
 * header.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/decode.hpp"
#include "support/codec_writers.hpp"
#include "support/decode_checks.hpp"

// The case tables name only the fields of a frame that differ from its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorlin {
namespace {

using test_support::Bytes;
using test_support::expectSurvivesPng;
using test_support::pixelsOf;
using test_support::writeGif;
using Frame = test_support::GifFrame;

// Four colours, which is 12 bytes in the file; the cut positions further down count on that size.
const std::vector<GifColorType> palette = {{10, 20, 30}, {200, 100, 0}, {0, 255, 0}, {1, 2, 3}};

TEST(GifDecode, FirstFrameIsDrawnOntoTheScreen) {
    // A 2 x 2 frame at (1, 1) of a 4 x 3 screen; index 3 is transparent.
    const Frame frame{.left = 1, .top = 1, .width = 2, .height = 2, .transparent = 3, .indices = {0, 1, 2, 3}};
    const auto decoded = decodeBytes(writeGif(4, 3, palette, {frame}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->raster.w, 4);
    EXPECT_EQ(decoded->raster.h, 3);
    EXPECT_TRUE(decoded->raster.space.isSRGB());
    EXPECT_EQ(decoded->orientation, 1);
    // Pixels outside the frame and those with the transparent index must both come out as four
    // zeros, so the {1, 2, 3} of index 3 must not show through.
    const Bytes none{0, 0, 0, 0};
    Bytes expected;
    for (const auto& px : {none, none, none, none,                              //
                           none, Bytes{10, 20, 30, 255}, Bytes{200, 100, 0, 255}, none,  //
                           none, Bytes{0, 255, 0, 255}, none, none}) {
        expected.insert(expected.end(), px.begin(), px.end());
    }
    EXPECT_EQ(pixelsOf(*decoded), expected);
}

TEST(GifDecode, LocalPaletteAndInterlacedRows) {
    // Ten rows, each a different index, written in the four interlaced passes.
    std::vector<GifColorType> local;
    Bytes indices;
    Bytes expected;
    for (std::uint8_t y = 0; y < 10; ++y) {
        // Red rises by 20 a row up to 180, so no two rows are alike and a row put in the wrong
        // place shows.
        local.push_back({static_cast<GifByteType>(y * 20), static_cast<GifByteType>(255 - y), 7});
        indices.push_back(y);
        expected.insert(expected.end(), {static_cast<std::uint8_t>(y * 20), static_cast<std::uint8_t>(255 - y), 7, 255});
    }
    // GIF palettes have a power of two as their size, so ten colours are padded to 16. The six
    // added ones are not used by any pixel.
    local.resize(16, GifColorType{0, 0, 0});
    const Frame frame{.width = 1, .height = 10, .interlaced = true, .localColours = local, .indices = indices};
    // No global palette is passed, so the colours have to come from the frame's own. Interlacing
    // stores the ten rows in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    const auto decoded = decodeBytes(writeGif(1, 10, {}, {frame}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(pixelsOf(*decoded), expected);
}

TEST(GifDecode, RefusedFilesGiveTheirTexts) {
    const Frame small{.width = 2, .height = 1, .indices = {0, 1}};
    std::vector<Frame> big(1, Frame{.width = 40, .height = 40});
    // Without the i / 40 term the rows would all be equal, because 40 * 7 = 280 is a multiple of
    // 4. With it row 1 starts at index 1 instead of 0.
    for (int i = 0; i < 1600; ++i) big[0].indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 40) % 4));
    const auto whole = writeGif(40, 40, palette, big);

    struct RefusalCase {
        const char* name;
        Bytes file;
        std::string_view text;
    };
    // The palette fills bytes 13 to 24. A cut at 20 leaves the header incomplete, so the file
    // counts as unreadable; a cut at 30 leaves it whole, so the decoding fails instead. A file
    // without frames gets the same text as one with two.
    const std::vector<RefusalCase> cases = {
        {"two frames", writeGif(2, 1, palette, {small, small}), failure_text::multiFrame},
        {"no frame", writeGif(2, 1, palette, {}), failure_text::multiFrame},
        {"cut in the pixel data", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)),
         failure_text::decodingFailed},
        // 6 bytes of signature, 7 of screen descriptor and 12 of palette, then 5 of the frame's descriptor.
        {"cut before the first frame's pixels", Bytes(whole.begin(), whole.begin() + 30), failure_text::decodingFailed},
        {"cut in the palette", Bytes(whole.begin(), whole.begin() + 20), failure_text::unreadableImage},
        {"only a signature", Bytes{'G', 'I', 'F', '8', '9', 'a'}, failure_text::unreadableImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(c.file);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, c.text);
    }
    // The uncut file must decode, which shows that the cut cases above fail because of the cut.
    EXPECT_TRUE(decodeBytes(whole).has_value());
}

TEST(GifDecode, OpaqueImageSurvivesPng) {
    // No transparent index is named here, so index 3 stands for the plain colour {1, 2, 3}.
    const Frame frame{.width = 3, .height = 2, .indices = {0, 1, 2, 3, 2, 1}};
    expectSurvivesPng(writeGif(3, 2, palette, {frame}));
}

}  // namespace
}  // namespace quorlin
