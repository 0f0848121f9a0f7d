#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/codecs/heif_boxes.hpp"
#include "image/image_source.hpp"
#include "image/decode.hpp"
#include "support/codec_writers.hpp"
#include "support/decode_checks.hpp"
#include "support/heif_items.hpp"

// x265 keeps some encoder allocations until the process ends; they are neither ours nor libheif's.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace quorlin {
namespace {

using test_support::bigEndian;
using test_support::box;
using test_support::Bytes;
using test_support::fullBox;
using test_support::joined;
using test_support::displayProfile;
using test_support::encodeHeif;
using test_support::expectSurvivesPng;
using test_support::hevcEncoderAvailable;
using Picture = test_support::HeifPicture;

// A picture of one flat RGB colour, or of two halves (left and right) when `right` differs.
Picture flat(std::array<std::uint8_t, 3> left, std::array<std::uint8_t, 3> right) {
    Picture picture;
    picture.fill = [=](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const auto& c = x < 32 ? left : right;
                std::copy(c.begin(), c.end(), plane + y * stride + x * 3);
            }
        }
    };
    return picture;
}

Picture flat(std::array<std::uint8_t, 3> colour) { return flat(colour, colour); }

const std::uint8_t* pixel(const DecodedImage& image, std::int64_t x, std::int64_t y) {
    return image.raster.pixels.data() + (y * image.raster.w + x) * 4;
}

void expectColour(const DecodedImage& image, std::int64_t x, std::int64_t y, std::array<int, 4> rgba) {
    SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
    const auto* p = pixel(image, x, y);
    // Lossy coding moves a flat colour by a few levels at most.
    EXPECT_NEAR(p[0], rgba[0], 4);
    EXPECT_NEAR(p[1], rgba[1], 4);
    EXPECT_NEAR(p[2], rgba[2], 4);
    EXPECT_NEAR(p[3], rgba[3], 4);
}

class HeifDecode : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hevcEncoderAvailable()) GTEST_SKIP() << "libheif has no HEVC encoder";
    }
};

TEST_F(HeifDecode, OpaqueRgbDecodesWithAlpha255) {
    const auto file = encodeHeif({flat({200, 60, 30})});
    ASSERT_TRUE(file.has_value());
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->raster.w, 64);
    EXPECT_EQ(decoded->raster.h, 64);
    EXPECT_EQ(decoded->orientation, 1);
    EXPECT_TRUE(decoded->raster.space.isSRGB());
    for (std::int64_t i = 0; i < 64 * 64; ++i) ASSERT_EQ(decoded->raster.pixels[static_cast<std::size_t>(i * 4 + 3)], 255);
    expectColour(*decoded, 10, 10, {200, 60, 30, 255});
}

TEST_F(HeifDecode, AlphaComesOutStraight) {
    Picture picture;
    picture.chroma = heif_chroma_interleaved_RGBA;
    picture.fill = [](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const std::array<std::uint8_t, 4> c{200, 100, 40, static_cast<std::uint8_t>(x < 32 ? 255 : 128)};
                std::copy(c.begin(), c.end(), plane + y * stride + x * 4);
            }
        }
    };
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    expectColour(*decoded, 8, 32, {200, 100, 40, 255});
    expectColour(*decoded, 56, 32, {200, 100, 40, 128});
}

TEST_F(HeifDecode, MonochromeBecomesEqualRgbInSrgb) {
    Picture picture;
    picture.colorspace = heif_colorspace_monochrome;
    picture.chroma = heif_chroma_monochrome;
    picture.channel = heif_channel_Y;
    picture.fill = [](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 64; ++y) std::fill(plane + y * stride, plane + y * stride + 64, 77);
    };
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_TRUE(decoded->raster.space.isSRGB());
    for (std::int64_t i = 0; i < 64 * 64; ++i) {
        const auto* p = decoded->raster.pixels.data() + i * 4;
        ASSERT_EQ(p[0], p[1]);
        ASSERT_EQ(p[1], p[2]);
        ASSERT_EQ(p[3], 255);
    }
    expectColour(*decoded, 32, 32, {77, 77, 77, 255});
}

TEST_F(HeifDecode, ProfileIsKept) {
    const Bytes profile = displayProfile();
    auto picture = flat({10, 200, 10});
    picture.icc = profile;
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    const auto kept = decoded->raster.space.iccProfile();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
}

TEST_F(HeifDecode, OwnRotationIsAppliedAndExifOrientationIsNot) {
    // Left half red, right half blue, stored with a 90 degree clockwise rotation and an EXIF
    // block that also says 6: upright, the red half is on top, and nothing is left to rotate.
    auto picture = flat({255, 0, 0}, {0, 0, 255});
    picture.orientation = heif_orientation_rotate_90_cw;
    picture.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    picture.w = 64;
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->orientation, 1);
    expectColour(*decoded, 32, 8, {255, 0, 0, 255});
    expectColour(*decoded, 32, 56, {0, 0, 255, 255});
}

TEST_F(HeifDecode, RefusedFilesGiveTheirTexts) {
    const auto two = encodeHeif({flat({1, 2, 3}), flat({4, 5, 6})});
    ASSERT_TRUE(two.has_value());
    const auto twoDecoded = decodeBytes(*two);
    ASSERT_FALSE(twoDecoded.has_value());
    EXPECT_EQ(twoDecoded.error().description, failure_text::multiFrame);

    const auto whole = encodeHeif({flat({30, 60, 90})});
    ASSERT_TRUE(whole.has_value());
    for (const std::size_t missing : {std::size_t{1}, std::size_t{40}}) {
        SCOPED_TRACE(missing);
        const Bytes cut(whole->begin(), whole->end() - static_cast<std::ptrdiff_t>(missing));
        const auto decoded = decodeBytes(cut);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, failure_text::decodingFailed);
    }

    // A file of a whole ftyp box and nothing else is no image at all (the encoder's ftyp is 28 bytes).
    ASSERT_EQ((*whole)[3], 28);
    const Bytes onlyFileType(whole->begin(), whole->begin() + 28);
    const auto unreadable = decodeBytes(onlyFileType);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().description, failure_text::unreadableImage);
}

// A flat 10-bit picture.
Picture tenBitPicture() {
    Picture picture;
    picture.chroma = heif_chroma_interleaved_RRGGBB_LE;
    picture.bits = 10;
    picture.fill = [](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 64; ++y) {
            auto* row = plane + y * stride;
            for (int i = 0; i < 64 * 3; ++i) row[i * 2] = 0x00, row[i * 2 + 1] = 0x02;
        }
    };
    return picture;
}

TEST_F(HeifDecode, TenBitImagesAreRefusedAsDeep) {
    const auto file = encodeHeif({tenBitPicture()});
    if (!file) GTEST_SKIP() << "the HEVC encoder does not write 10-bit images";
    const auto decoded = decodeBytes(*file);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().description, failure_text::only8Bit);
}

TEST_F(HeifDecode, OpaqueImageSurvivesPng) {
    auto picture = flat({200, 30, 60}, {20, 90, 250});
    picture.icc = displayProfile();
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    expectSurvivesPng(*file);
}

// Box structures built byte by byte, for the box walker that runs before libheif.
// An item information entry (version 2, or 3 with a 32-bit identifier).
Bytes itemEntry(std::uint32_t id, std::string_view type, int version = 2) {
    return box("infe", joined({bigEndian(static_cast<std::uint64_t>(version) << 24, 4),
                               bigEndian(id, version == 2 ? 2 : 4), bigEndian(0, 2), Bytes(type.begin(), type.end())}));
}

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Location {
    std::uint32_t id = 0;
    int method = 0;  // 0: in the file, 1: in the item data box
    std::vector<Extent> extents;
};

// An item location box with 4-byte offsets and lengths and no base offset.
Bytes itemLocations(const std::vector<Location>& locations, int version = 1) {
    Bytes payload = joined({bigEndian(static_cast<std::uint64_t>(version) << 24, 4), {0x44, 0x00},
                            bigEndian(locations.size(), version < 2 ? 2 : 4)});
    for (const auto& location : locations) {
        payload = joined({payload, bigEndian(location.id, version < 2 ? 2 : 4)});
        if (version >= 1) payload = joined({payload, bigEndian(static_cast<std::uint64_t>(location.method), 2)});
        payload = joined({payload, bigEndian(0, 2), bigEndian(location.extents.size(), 2)});
        for (const auto& extent : location.extents) {
            payload = joined({payload, bigEndian(extent.offset, 4), bigEndian(extent.length, 4)});
        }
    }
    return box("iloc", payload);
}

// A file of a file type box, a media data box whose payload starts at byte 24, and a metadata box.
Bytes heifFile(const std::vector<Bytes>& entries, const Bytes& locations, const Bytes& itemData, const Bytes& mediaData,
               int infoVersion = 0) {
    Bytes info = joined({bigEndian(static_cast<std::uint64_t>(infoVersion) << 24, 4),
                         bigEndian(entries.size(), infoVersion == 0 ? 2 : 4)});
    for (const auto& entry : entries) info = joined({info, entry});
    Bytes meta = joined({bigEndian(0, 4), box("iinf", info), locations});
    if (!itemData.empty()) meta = joined({meta, box("idat", itemData)});
    return joined({box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0}), box("mdat", mediaData), box("meta", meta)});
}

// Grid descriptions: version, flags, rows - 1, columns - 1, then the output size in 16 or 32 bits.
const Bytes grid16 = {0, 0, 1, 1, 0x01, 0x00, 0x00, 0xc0};
const Bytes grid32 = {0, 1, 0, 0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
// An overlay: version, flags, four 16-bit fill values, then the output size.
const Bytes overlay = {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0x03, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0};

TEST(HeifBoxes, DerivedCanvasesAreReadWhereverTheItemDataLies) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<DerivedCanvas> expected;
    };
    const Bytes coded(16, 0xab);
    const std::vector<Case> cases{
        {"grid in the item data box, 16-bit sizes",
         heifFile({itemEntry(1, "hvc1"), itemEntry(2, "grid")},
                  itemLocations({{1, 0, {{24, 16}}}, {2, 1, {{0, 8}}}}), grid16, coded),
         {{2, true, 256, 192}}},
        {"grid in the media data, 32-bit sizes, split over two extents",
         heifFile({itemEntry(7, "grid")}, itemLocations({{7, 0, {{24, 3}, {27, 9}}}}, 0), {}, grid32),
         {{7, true, 65536, 8192}}},
        {"32-bit identifiers",
         heifFile({itemEntry(0x10000, "grid", 3)}, itemLocations({{0x10000, 1, {{0, 0}}}}, 2), grid16, {}, 1),
         {{0x10000, true, 256, 192}}},
        {"overlay behind other item data",
         heifFile({itemEntry(3, "iovl")}, itemLocations({{3, 1, {{4, 20}}}}), joined({{9, 9, 9, 9}, overlay}), {}),
         {{3, true, 768, 512}}},
        {"no location for the grid", heifFile({itemEntry(2, "grid")}, itemLocations({{1, 0, {{24, 16}}}}), {}, coded),
         {{2, false, 0, 0}}},
        {"grid description cut short",
         heifFile({itemEntry(2, "grid")}, itemLocations({{2, 1, {{0, 6}}}}), Bytes(grid16.begin(), grid16.begin() + 6), {}),
         {{2, false, 0, 0}}},
        {"grid data outside the item data box",
         heifFile({itemEntry(2, "grid")}, itemLocations({{2, 1, {{100, 8}}}}), grid16, {}), {{2, false, 0, 0}}},
        {"coded images only", heifFile({itemEntry(1, "hvc1")}, itemLocations({{1, 0, {{24, 16}}}}), {}, coded), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto canvases = derivedCanvases(c.file);
        ASSERT_EQ(canvases.size(), c.expected.size());
        for (std::size_t i = 0; i < canvases.size(); ++i) {
            EXPECT_EQ(canvases[i].itemId, c.expected[i].itemId);
            EXPECT_EQ(canvases[i].readable, c.expected[i].readable);
            if (!c.expected[i].readable) continue;
            EXPECT_EQ(canvases[i].width, c.expected[i].width);
            EXPECT_EQ(canvases[i].height, c.expected[i].height);
        }
        // Every shorter copy is walked within its bounds (the sanitizers watch the exact-size buffers).
        for (std::size_t cut = 0; cut < c.file.size(); ++cut) {
            const Bytes prefix(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(cut));
            for (const auto& canvas : derivedCanvases(prefix)) EXPECT_LE(canvas.width, 65536);
        }
    }
}

struct TrackSpec {
    std::uint32_t id = 1;
    std::string_view handler = "pict";
    std::uint32_t samples = 0;
    std::string_view sizeBox = "stsz";  // or the compact "stz2"
    bool refersToAnother = false;        // a thumbnail, alpha or depth track
    int headerVersion = 0;               // 64-bit times before the identifier with version 1
};

Bytes track(const TrackSpec& trackInfo) {
    const Bytes header = trackInfo.headerVersion == 1
                             ? fullBox("tkhd", 1, joined({bigEndian(0, 16), bigEndian(trackInfo.id, 4), bigEndian(0, 12)}))
                             : fullBox("tkhd", 0, joined({bigEndian(0, 8), bigEndian(trackInfo.id, 4), bigEndian(0, 4)}));
    const Bytes handler =
        fullBox("hdlr", 0, joined({bigEndian(0, 4), Bytes(trackInfo.handler.begin(), trackInfo.handler.end()),
                                   bigEndian(0, 13)}));
    const Bytes sizes = fullBox(trackInfo.sizeBox, 0, joined({bigEndian(0, 4), bigEndian(trackInfo.samples, 4)}));
    const Bytes media = box("mdia", joined({handler, box("minf", box("stbl", sizes))}));
    const Bytes reference = trackInfo.refersToAnother ? box("tref", box("thmb", bigEndian(1, 4))) : Bytes{};
    return box("trak", joined({header, reference, media}));
}

Bytes movie(const std::vector<TrackSpec>& tracks) {
    Bytes payload = fullBox("mvhd", 0, bigEndian(0, 96));
    for (const auto& trackInfo : tracks) payload = joined({payload, track(trackInfo)});
    return box("moov", payload);
}

// A movie fragment with one run of `samples` samples for each named track.
Bytes fragment(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
    Bytes payload;
    for (const auto& [id, samples] : runs) {
        payload = joined({payload, box("traf", joined({fullBox("tfhd", 0, bigEndian(id, 4)),
                                                       fullBox("trun", 0, bigEndian(samples, 4))}))});
    }
    return box("moof", payload);
}

const Bytes sequenceFileType =
    box("ftyp", {'m', 's', 'f', '1', 0, 0, 0, 0, 'm', 's', 'f', '1', 'h', 'e', 'v', 'c'});

TEST(HeifBoxes, SequenceFramesAreTheSamplesOfTheLongestFrameTrack) {
    struct Case {
        const char* name;
        Bytes file;
        std::uint64_t frames;
    };
    const std::vector<Case> cases{
        {"no movie box", heifFile({itemEntry(1, "hvc1")}, itemLocations({{1, 0, {{24, 16}}}}), {}, Bytes(16, 0xab)),
         0},
        {"image sequence track", joined({sequenceFileType, movie({{.samples = 120}})}), 120},
        {"video track, compact sample sizes",
         joined({sequenceFileType, movie({{.handler = "vide", .samples = 7, .sizeBox = "stz2"}})}), 7},
        {"sound track only", joined({sequenceFileType, movie({{.handler = "soun", .samples = 300}})}), 0},
        {"empty sequence track", joined({sequenceFileType, movie({{.samples = 0}})}), 0},
        {"thumbnail track does not add to its sequence",
         joined({sequenceFileType,
                 movie({{.id = 1, .samples = 90}, {.id = 2, .samples = 95, .refersToAnother = true}})}),
         90},
        {"longest of two sequences",
         joined({sequenceFileType, movie({{.id = 1, .samples = 3}, {.id = 2, .samples = 5}})}), 5},
        {"fragments add runs to the track they name",
         joined({sequenceFileType, movie({{.id = 4, .samples = 1}}), fragment({{4, 6}, {9, 50}}),
                 fragment({{4, 2}})}),
         9},
        {"version 1 track header",
         joined({sequenceFileType, movie({{.id = 3, .samples = 0, .headerVersion = 1}}), fragment({{3, 4}})}), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sequenceFrameCount(c.file), c.frames);
        // Every shorter copy is walked within its bounds and never finds more frames.
        for (std::size_t cut = 0; cut < c.file.size(); ++cut) {
            const Bytes prefix(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_LE(sequenceFrameCount(prefix), c.frames);
        }
    }
}

// An image sequence (an animation or a burst) usually carries a still cover image item that a
// reader takes for the whole file; the frames of its movie box make it a file of several pictures.
TEST_F(HeifDecode, ImageSequencesAreMultiFrameAndStillsWithOtherTracksAreNot) {
    const auto still = encodeHeif({flat({30, 60, 90})});
    ASSERT_TRUE(still.has_value());
    ASSERT_EQ((*still)[3], 28);  // the file type box, whose major brand is patched below
    const auto withMovie = [&](const std::vector<TrackSpec>& tracks, std::string_view brand) {
        Bytes file = joined({*still, movie(tracks)});
        std::copy(brand.begin(), brand.end(), file.begin() + 8);
        return file;
    };
    const Bytes bareFileType =
        box("ftyp", {'h', 'e', 'v', 's', 0, 0, 0, 0, 'h', 'e', 'v', 's', 'm', 's', 'f', '1'});
    struct Case {
        const char* name;
        Bytes file;
        std::optional<std::string_view> failure;
    };
    const std::vector<Case> cases{
        {"still image", *still, std::nullopt},
        {"animation with a cover image", withMovie({{.samples = 3}}, "msf1"), failure_text::multiFrame},
        {"cover image and a one-frame video", withMovie({{.handler = "vide", .samples = 1}}, "heic"),
         failure_text::multiFrame},
        {"still with a sound track", withMovie({{.handler = "soun", .samples = 40}}, "msf1"), std::nullopt},
        {"still with an empty sequence track", withMovie({{.samples = 0}}, "msf1"), std::nullopt},
        {"sequence without a still image", joined({bareFileType, movie({{.samples = 5}}), box("mdat", Bytes(64, 0))}),
         failure_text::multiFrame},
        {"one-frame sequence without a still image",
         joined({bareFileType, movie({{.samples = 1}}), box("mdat", Bytes(64, 0))}), failure_text::decodingFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(c.file);
        if (decoded.has_value()) {
            EXPECT_FALSE(c.failure.has_value()) << "decoded; expected " << *c.failure;
            expectColour(*decoded, 32, 32, {30, 60, 90, 255});
        } else {
            EXPECT_EQ(decoded.error().description, c.failure.value_or("a picture"));
        }
    }
}

TEST_F(HeifDecode, SmallPicturesWrittenAsAGridStillDecode) {
    // The encoder pads a picture smaller than its coding block and writes it as a grid of one
    // tile whose canvas is the picture's size: the canvas check must let that through.
    auto picture = flat({40, 160, 220});
    picture.w = 16;
    picture.h = 16;
    picture.fill = [](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) std::copy_n(std::array<std::uint8_t, 3>{40, 160, 220}.begin(), 3, plane + y * stride + x * 3);
        }
    };
    const auto file = encodeHeif({picture});
    ASSERT_TRUE(file.has_value());
    const auto canvases = derivedCanvases(*file);
    if (canvases.empty()) GTEST_SKIP() << "this encoder does not write small pictures as grids";
    ASSERT_EQ(canvases.size(), 1u);
    EXPECT_TRUE(canvases[0].readable);
    EXPECT_EQ(canvases[0].width, 16);
    EXPECT_EQ(canvases[0].height, 16);
    const auto decoded = decodeBytes(*file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->raster.w, 16);
    EXPECT_EQ(decoded->raster.h, 16);
    expectColour(*decoded, 8, 8, {40, 160, 220, 255});
}

// Grids whose description declares 26482 x 26980 pixels while the image reports 16 x 16 (the
// second behind a damaged first metadata box) made libheif allocate the whole canvas, 700 MB,
// before decoding. They are refused before libheif decodes.
TEST(HeifRegression, GridLargerThanItsReportedSizeIsRefused) {
    for (const auto* name : {"oom-920e10646dc9edf71fba8da39d9e323c8bd4edf8", "oom-738385ee305aba4d16b0cd4a59c63f23707cc878"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::filesystem::path(QUORLIN_FIXTURES) / "fuzz/heif_fuzzer" / name, std::ios::binary);
        const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(file.empty());
        const auto canvases = derivedCanvases(file);
        EXPECT_TRUE(std::ranges::any_of(canvases, [](const DerivedCanvas& canvas) {
            return canvas.readable && canvas.width == 26482 && canvas.height == 26980;
        }));
        // Opened by the codec itself, as the fuzzer does: the second file's leading junk hides
        // it from signature sniffing, but not from libheif.
        const auto source = openHeifSource(file, ImageLimits::ofThisProcess());
        ASSERT_NE(source, nullptr);
        EXPECT_FALSE(source->decodeFirstImage().has_value());
    }
    std::ifstream in(std::filesystem::path(QUORLIN_FIXTURES) / "fuzz/heif_fuzzer/oom-920e10646dc9edf71fba8da39d9e323c8bd4edf8",
                     std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto decoded = decodeBytes(file);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().description, failure_text::decodingFailed);
}

// Items and references as phones write them around the primary image: an ISO tone map item
// ('tmap') deriving from the base image and a gain map, Apple's gain map, depth maps, portrait
// mattes, thumbnails, Exif and XMP items, several of them naming two items at once.
using test_support::auxiliaryTypeProperty;
using test_support::HeifItem;
using test_support::HeifItems;
using test_support::HeifReference;
using test_support::readHeifItems;
using test_support::writeHeifItems;

constexpr std::string_view appleGainMap = "urn:com:apple:photo:2020:aux:hdrgainmap";
constexpr std::string_view depthMap = "urn:mpeg:hevc:2015:auxid:2";
constexpr std::string_view portraitMatte = "urn:com:apple:photo:2018:aux:portraiteffectsmatte";
constexpr std::string_view alphaPlane = "urn:mpeg:hevc:2015:auxid:1";

HeifItem itemOfType(std::string_view type, Bytes data = {}) {
    HeifItem item;
    item.type = type;
    item.data = std::move(data);
    return item;
}

// A tone map item deriving from `base` and `gain`; its data (the gain map's curves) is not read
// here, so a version byte and zeros stand for it.
std::uint32_t addToneMap(HeifItems& heif, std::uint32_t base, std::uint32_t gain) {
    const auto id = heif.add(itemOfType("tmap", joined({{0}, Bytes(61, 0)})));
    heif.references.push_back({"dimg", id, {base, gain}});
    return id;
}

void makeAuxiliary(HeifItems& heif, std::uint32_t id, std::string_view type, std::vector<std::uint32_t> to) {
    heif.item(id).properties.push_back({auxiliaryTypeProperty(type), false});
    heif.references.push_back({"auxl", id, std::move(to)});
}

std::uint32_t addCopy(HeifItems& heif, std::uint32_t id) { return heif.add(heif.item(id)); }

std::vector<std::uint32_t> hiddenItems(const HeifItems& heif) {
    std::vector<std::uint32_t> hidden;
    for (const auto& item : heif.items) {
        if (item.hidden) hidden.push_back(item.id);
    }
    return hidden;
}

TEST(HeifBoxes, ReferencesThatLibheifRefusesAreRenamedAndTheirItemsHidden) {
    // 1 the primary image, 2 a second coded image, 3 a tone map, 4 a hidden Exif item, 5 a third
    // coded image. Items carry no data: only the boxes are looked at.
    HeifItems base;
    base.fileType = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    base.primary = 1;
    for (const auto* type : {"hvc1", "hvc1", "tmap", "Exif", "hvc1"}) base.add(itemOfType(type));
    base.item(4).hidden = true;
    for (auto& item : base.items) item.properties.push_back({fullBox("ispe", 0, bigEndian(64, 8)), false});

    struct Case {
        const char* name;
        std::function<void(HeifItems&)> change;
        std::vector<std::string> referenceTypes;  // after the change, "free" where renamed
        std::vector<std::uint32_t> hidden;
        int referenceVersion = -1;
        bool sizesDisagree = false;  // the first reference's own size is two bytes too large
    };
    const std::vector<Case> cases{
        {"tone map: the map and its gain map input hidden",
         [](HeifItems& h) { h.references.push_back({"dimg", 3, {1, 2}}); }, {"dimg"}, {2, 3, 4}},
        {"tone map whose gain map input is the primary: the primary stays shown",
         [](HeifItems& h) { h.references.push_back({"dimg", 3, {2, 1}}); }, {"dimg"}, {3, 4}},
        {"gain map naming the primary and the tone map",
         [](HeifItems& h) {
             h.references.push_back({"dimg", 3, {1, 2}});
             makeAuxiliary(h, 2, appleGainMap, {1, 3});
         },
         {"dimg", "free"}, {2, 3, 4}},
        {"gain map of the primary alone is followed", [](HeifItems& h) { makeAuxiliary(h, 2, appleGainMap, {1}); },
         {"auxl"}, {4}},
        {"depth map naming the tone map only", [](HeifItems& h) { makeAuxiliary(h, 2, depthMap, {3}); }, {"free"}, {2, 4}},
        {"depth map naming itself", [](HeifItems& h) { makeAuxiliary(h, 2, depthMap, {2}); }, {"free"}, {2, 4}},
        {"alpha plane naming the primary and another image stays",
         [](HeifItems& h) { makeAuxiliary(h, 2, alphaPlane, {1, 5}); }, {"auxl"}, {4}},
        {"alpha plane naming two other images", [](HeifItems& h) { makeAuxiliary(h, 2, alphaPlane, {5, 3}); },
         {"free"}, {2, 4}},
        {"auxiliary image without an auxiliary type stays",
         [](HeifItems& h) { h.references.push_back({"auxl", 2, {1, 3}}); }, {"auxl"}, {4}},
        {"thumbnail naming two images", [](HeifItems& h) { h.references.push_back({"thmb", 2, {1, 5}}); }, {"free"},
         {2, 4}},
        {"Exif naming two images", [](HeifItems& h) { h.references.push_back({"cdsc", 4, {1, 3}}); }, {"free"}, {4}},
        {"Exif naming the tone map", [](HeifItems& h) { h.references.push_back({"cdsc", 4, {3}}); }, {"free"}, {4}},
        {"Exif naming the primary is followed", [](HeifItems& h) { h.references.push_back({"cdsc", 4, {1}}); },
         {"cdsc"}, {4}},
        {"premultiplication claimed by an item that is no image",
         [](HeifItems& h) { h.references.push_back({"prem", 4, {1}}); }, {"free"}, {4}},
        {"references from the primary are never changed",
         [](HeifItems& h) {
             h.references.push_back({"thmb", 1, {2, 5}});
             h.references.push_back({"cdsc", 1, {3}});
         },
         {"thmb", "cdsc"}, {4}},
        {"32-bit identifiers", [](HeifItems& h) { h.references.push_back({"cdsc", 4, {1, 3}}); }, {"free"}, {4}, 1},
        {"reference sizes that libheif would read otherwise",
         [](HeifItems& h) {
             h.references.push_back({"cdsc", 4, {1, 3}});
             h.references.push_back({"thmb", 2, {1, 5}});
         },
         {"cdsc", "thmb"}, {4}, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeifItems heif = base;
        c.change(heif);
        Bytes file = writeHeifItems(heif, c.referenceVersion);
        if (c.sizesDisagree) {
            const auto type = std::ranges::search(file, std::string_view(heif.references.front().type)).begin();
            file[static_cast<std::size_t>(type - file.begin()) - 1] += 2;
        }
        const auto followable = withFollowableReferences(file);
        std::vector<std::string> types;
        for (const auto& reference : heif.references) types.push_back(reference.type);
        if (types == c.referenceTypes && hiddenItems(heif) == c.hidden) {
            EXPECT_FALSE(followable.has_value());
        } else {
            ASSERT_TRUE(followable.has_value());
            ASSERT_EQ(followable->size(), file.size());
            const auto after = readHeifItems(*followable);
            types.clear();
            for (const auto& reference : after.references) types.push_back(reference.type);
            EXPECT_EQ(types, c.referenceTypes);
            EXPECT_EQ(hiddenItems(after), c.hidden);
            // Everything else is as it was: the primary, every item's data and properties, and
            // what every reference names.
            EXPECT_EQ(after.primary, heif.primary);
            ASSERT_EQ(after.items.size(), heif.items.size());
            for (std::size_t i = 0; i < after.items.size(); ++i) {
                EXPECT_EQ(after.items[i].type, heif.items[i].type);
                EXPECT_EQ(after.items[i].data, heif.items[i].data);
                EXPECT_EQ(after.items[i].properties.size(), heif.items[i].properties.size());
            }
            ASSERT_EQ(after.references.size(), heif.references.size());
            for (std::size_t i = 0; i < after.references.size(); ++i) {
                EXPECT_EQ(after.references[i].from, heif.references[i].from);
                EXPECT_EQ(after.references[i].to, heif.references[i].to);
            }
        }
        // Every shorter copy is walked within its bounds (the sanitizers watch the exact-size buffers).
        for (std::size_t cut = 0; cut < file.size(); ++cut) {
            const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            const auto changed = withFollowableReferences(prefix);
            if (changed) {
                EXPECT_EQ(changed->size(), prefix.size());
            }
        }
    }
}

// The pictures below: the primary is left red and right blue, stored turned a quarter clockwise,
// with a display profile and an Exif block that also says 6; upright, red is on top.
void expectPrimary(const std::expected<DecodedImage, Failure>& decoded, std::int64_t w, std::int64_t h,
                   const Bytes& profile) {
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->raster.w, w);
    EXPECT_EQ(decoded->raster.h, h);
    EXPECT_EQ(decoded->orientation, 1);
    expectColour(*decoded, w / 2, h / 8, {255, 0, 0, 255});
    expectColour(*decoded, w / 2, h - h / 8, {0, 0, 255, 255});
    const auto kept = decoded->raster.space.iccProfile();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
}

TEST_F(HeifDecode, PhotosWithGainMapsDepthAndMattesPassAsTheirPrimary) {
    const Bytes profile = displayProfile();
    auto photo = flat({255, 0, 0}, {0, 0, 255});
    photo.orientation = heif_orientation_rotate_90_cw;
    photo.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    photo.icc = profile;
    const auto encoded = encodeHeif({photo, flat({128, 128, 128})});
    ASSERT_TRUE(encoded.has_value());
    // 1 the primary image, 2 its Exif item, 3 a second coded image (a gain map, depth map, ...).
    const HeifItems base = readHeifItems(*encoded);
    ASSERT_EQ(base.primary, 1u);
    ASSERT_EQ(base.items.size(), 3u);
    ASSERT_EQ(base.item(2).type, "Exif");
    ASSERT_EQ(base.references.size(), 1u);
    ASSERT_EQ(base.references[0].type, "cdsc");

    // What iOS 18 writes: a tone map over the primary and Apple's gain map, the gain map an
    // auxiliary image of both, and XMP describing both.
    const auto withToneMappedGainMap = [](HeifItems& heif, std::uint32_t primary) {
        const auto toneMap = addToneMap(heif, primary, 3);
        makeAuxiliary(heif, 3, appleGainMap, {primary, toneMap});
        auto xmp = itemOfType("mime", Bytes{'<', 'x', '/', '>'});
        xmp.contentType = "application/rdf+xml";
        xmp.hidden = true;
        heif.references.push_back({"cdsc", heif.add(xmp), {primary, toneMap}});
    };
    const auto build = [&](const std::function<void(HeifItems&)>& change) {
        HeifItems heif = base;
        change(heif);
        return writeHeifItems(heif);
    };

    // A grid primary (two tiles, red and blue) whose profile and quarter turn are the grid's own.
    auto redTile = flat({255, 0, 0});
    auto blueTile = flat({0, 0, 255});
    const auto tiles = encodeHeif({redTile, blueTile, flat({128, 128, 128})});
    ASSERT_TRUE(tiles.has_value());
    HeifItems grid = readHeifItems(*tiles);
    ASSERT_EQ(grid.items.size(), 3u);
    grid.item(1).hidden = grid.item(2).hidden = true;
    auto canvas = itemOfType("grid", {0, 0, 0, 1, 0, 128, 0, 64});
    canvas.properties = {{fullBox("ispe", 0, joined({bigEndian(128, 4), bigEndian(64, 4)})), false},
                         {box("colr", joined({{'p', 'r', 'o', 'f'}, profile})), false},
                         {box("irot", {3}), true}};
    grid.primary = grid.add(canvas);
    grid.references.push_back({"dimg", grid.primary, {1, 2}});
    withToneMappedGainMap(grid, grid.primary);

    struct Case {
        const char* name;
        Bytes file;
        std::optional<std::string_view> failure;
        std::int64_t w = 64;
        std::int64_t h = 64;
    };
    std::vector<Case> cases{
        {"tone map naming the primary and its gain map", build([](HeifItems& h) { addToneMap(h, 1, 3); }), {}},
        {"gain map of the primary", build([](HeifItems& h) { makeAuxiliary(h, 3, appleGainMap, {1}); }), {}},
        {"gain map naming the primary and the tone map, XMP naming both",
         build([&](HeifItems& h) { withToneMappedGainMap(h, 1); }), {}},
        {"depth map", build([](HeifItems& h) { makeAuxiliary(h, 3, depthMap, {1}); }), {}},
        {"depth map naming the primary and the tone map",
         build([](HeifItems& h) { makeAuxiliary(h, 3, depthMap, {1, addToneMap(h, 1, addCopy(h, 3))}); }), {}},
        {"portrait matte naming the primary and the tone map",
         build([](HeifItems& h) { makeAuxiliary(h, 3, portraitMatte, {1, addToneMap(h, 1, addCopy(h, 3))}); }), {}},
        {"thumbnail naming the primary and the tone map",
         build([](HeifItems& h) { h.references.push_back({"thmb", 3, {1, addToneMap(h, 1, addCopy(h, 3))}}); }), {}},
        {"Exif naming the primary and the tone map",
         build([](HeifItems& h) {
             const auto toneMap = addToneMap(h, 1, 3);
             h.references[0].to.push_back(toneMap);
         }),
         {}},
        {"grid primary with a profile, a tone map and a gain map", writeHeifItems(grid), {}, 64, 128},
        // Transparency is part of the primary image: without it the pixels would not be the file's.
        {"alpha plane naming the primary and the tone map",
         build([](HeifItems& h) { makeAuxiliary(h, 3, alphaPlane, {1, addToneMap(h, 1, addCopy(h, 3))}); }),
         failure_text::unreadableImage},
        {"collection: Exif naming two pictures", build([](HeifItems& h) { h.references[0].to.push_back(3); }),
         failure_text::multiFrame},
        {"collection: the second picture with its own tone map",
         build([](HeifItems& h) { addToneMap(h, 3, addCopy(h, 3)); }), failure_text::multiFrame},
        {"sequence: a still with a tone map and a movie",
         joined({build([&](HeifItems& h) { withToneMappedGainMap(h, 1); }), movie({{.samples = 3}})}),
         failure_text::multiFrame},
    };
    // A camera's 10-bit photo with a gain map gets the text for its depth, like any 10-bit photo.
    if (const auto deep = encodeHeif({tenBitPicture(), flat({128, 128, 128})})) {
        HeifItems heif = readHeifItems(*deep);
        ASSERT_EQ(heif.items.size(), 2u);
        const auto toneMap = addToneMap(heif, 1, 2);
        makeAuxiliary(heif, 2, appleGainMap, {1, toneMap});
        cases.push_back({"10-bit primary with a tone map and a gain map", writeHeifItems(heif), failure_text::only8Bit});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(c.file);
        if (c.failure) {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().description, *c.failure);
        } else {
            expectPrimary(decoded, c.w, c.h, profile);
        }
    }
}

}  // namespace
}  // namespace quorlin
