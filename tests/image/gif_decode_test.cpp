#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/decode.hpp"
#include "image/png_writer.hpp"

// The case tables name only the fields of a frame that differ from its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
    bool interlaced = false;
    int transparent = NO_TRANSPARENT_COLOR;  // no graphics control block when NO_TRANSPARENT_COLOR
    std::vector<GifColorType> localColours;  // none when empty
    Bytes indices;                           // width * height, rows top first
};

int appendOutput(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

struct ColourMapFreer {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, ColourMapFreer>;

ColourMap colourMap(const std::vector<GifColorType>& colours) {
    if (colours.empty()) return nullptr;
    return ColourMap(GifMakeMapObject(static_cast<int>(colours.size()), colours.data()));
}

// A GIF89a of the given screen, global palette (none when empty) and frames, written with giflib.
Bytes writeGif(int screenWidth, int screenHeight, const std::vector<GifColorType>& globalColours,
               const std::vector<Frame>& frames) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendOutput, &error);
    EXPECT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    const auto global = colourMap(globalColours);
    EXPECT_EQ(EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, global.get()), GIF_OK);
    for (const auto& frame : frames) {
        if (frame.transparent != NO_TRANSPARENT_COLOR) {
            GraphicsControlBlock control{};
            control.DisposalMode = DISPOSAL_UNSPECIFIED;
            control.TransparentColor = frame.transparent;
            GifByteType extension[4];
            const auto length = EGifGCBToExtension(&control, extension);
            EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension), GIF_OK);
        }
        const auto local = colourMap(frame.localColours);
        EXPECT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local.get()),
                  GIF_OK);
        std::vector<int> rows;
        if (frame.interlaced) {
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = start; y < frame.height; y += step) rows.push_back(y);
            }
        } else {
            for (int y = 0; y < frame.height; ++y) rows.push_back(y);
        }
        for (const int y : rows) {
            Bytes line(frame.indices.begin() + y * frame.width, frame.indices.begin() + (y + 1) * frame.width);
            EXPECT_EQ(EGifPutLine(gif, line.data(), frame.width), GIF_OK);
        }
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    return out;
}

Bytes pixelsOf(const DecodedImage& image) { return {image.raster.pixels.begin(), image.raster.pixels.end()}; }

// Decoding the file, saving the Raster as a PNG and decoding that PNG gives back the same size,
// pixels and colour space.
void expectSurvivesPng(const Bytes& file) {
    const auto first = decodeBytes(file);
    ASSERT_TRUE(first.has_value()) << first.error().description;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("quorlin-gif-round-trip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto png = folder / "photo.png";
    const auto saved = save(first->raster, png);
    std::expected<DecodedImage, Failure> second = std::unexpected(Failure("not saved"));
    if (saved.has_value()) second = decode(png);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(saved.has_value()) << saved.error().description;
    ASSERT_TRUE(second.has_value()) << second.error().description;
    EXPECT_EQ(second->raster.w, first->raster.w);
    EXPECT_EQ(second->raster.h, first->raster.h);
    EXPECT_TRUE(second->raster.pixels == first->raster.pixels);
    EXPECT_TRUE(second->raster.space == first->raster.space);
}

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
        local.push_back({static_cast<GifByteType>(y * 20), static_cast<GifByteType>(255 - y), 7});
        indices.push_back(y);
        expected.insert(expected.end(), {static_cast<std::uint8_t>(y * 20), static_cast<std::uint8_t>(255 - y), 7, 255});
    }
    local.resize(16, GifColorType{0, 0, 0});
    const Frame frame{.width = 1, .height = 10, .interlaced = true, .localColours = local, .indices = indices};
    const auto decoded = decodeBytes(writeGif(1, 10, {}, {frame}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(pixelsOf(*decoded), expected);
}

TEST(GifDecode, RefusedFilesGiveTheirTexts) {
    const Frame small{.width = 2, .height = 1, .indices = {0, 1}};
    std::vector<Frame> big(1, Frame{.width = 40, .height = 40});
    for (int i = 0; i < 1600; ++i) big[0].indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 40) % 4));
    const auto whole = writeGif(40, 40, palette, big);

    struct RefusalCase {
        const char* name;
        Bytes file;
        std::string_view text;
    };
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
    EXPECT_TRUE(decodeBytes(whole).has_value());
}

TEST(GifDecode, OpaqueImageSurvivesPng) {
    const Frame frame{.width = 3, .height = 2, .indices = {0, 1, 2, 3, 2, 1}};
    expectSurvivesPng(writeGif(3, 2, palette, {frame}));
}

}  // namespace
}  // namespace quorlin
