#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/decode.hpp"
#include "image/png_writer.hpp"

// The case tables name only the fields of a page that differ from its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempFolder {
public:
    TempFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("quorlin-tiff-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

Bytes readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One page of a TIFF file as libtiff is asked to write it. `data` holds the samples of all rows,
// contiguous (or plane after plane for a separate planar configuration), packed at `bits`.
struct Page {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::vector<std::uint16_t> extraSamples;
    std::vector<std::uint16_t> colormap;  // red, green, blue entries one after the other
    std::uint32_t tileSize = 0;           // square tiles when not 0
    std::uint16_t orientation = 0;        // not written when 0
    Bytes icc;
    Bytes data;
};

Bytes writeTiff(const std::vector<Page>& pages) {
    const TempFolder folder;
    const auto file = folder.path() / "image.tif";
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    for (const auto& page : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        if (!page.extraSamples.empty()) {
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(page.extraSamples.size()),
                         page.extraSamples.data());
        }
        if (!page.colormap.empty()) {
            const auto n = page.colormap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + n,
                         page.colormap.data() + 2 * n);
        }
        if (page.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
        if (!page.icc.empty()) {
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(page.icc.size()), page.icc.data());
        }
        if (page.photometric == PHOTOMETRIC_YCBCR && page.compression != COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        }
        if (page.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (pages.size() > 1) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);

        const std::size_t planes = page.planar == PLANARCONFIG_SEPARATE ? page.samples : 1;
        const std::size_t perPlane = page.data.size() / planes;
        Bytes data = page.data;
        if (page.tileSize != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tileSize);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tileSize);
            const std::size_t rowBytes = perPlane / page.height;
            const std::size_t pixelBytes = rowBytes / page.width;
            Bytes tile(static_cast<std::size_t>(TIFFTileSize(tif)));
            for (std::size_t plane = 0; plane < planes; ++plane) {
                for (std::uint32_t y = 0; y < page.height; y += page.tileSize) {
                    for (std::uint32_t x = 0; x < page.width; x += page.tileSize) {
                        std::fill(tile.begin(), tile.end(), 0xEE);
                        for (std::uint32_t row = 0; row < page.tileSize && y + row < page.height; ++row) {
                            for (std::uint32_t col = 0; col < page.tileSize && x + col < page.width; ++col) {
                                for (std::size_t b = 0; b < pixelBytes; ++b) {
                                    tile[(row * page.tileSize + col) * pixelBytes + b] =
                                        data[plane * perPlane + (y + row) * rowBytes + (x + col) * pixelBytes + b];
                                }
                            }
                        }
                        EXPECT_GE(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(plane)),
                                                       tile.data(), static_cast<tmsize_t>(tile.size())),
                                  0);
                    }
                }
            }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.compression == COMPRESSION_JPEG ? page.height : 1U);
            const std::size_t rowBytes = perPlane / page.height;
            for (std::size_t plane = 0; plane < planes; ++plane) {
                if (page.compression == COMPRESSION_JPEG) {
                    EXPECT_GE(TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size())), 0);
                    continue;
                }
                for (std::uint32_t y = 0; y < page.height; ++y) {
                    const auto strip = TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(plane));
                    EXPECT_GE(TIFFWriteEncodedStrip(tif, strip, data.data() + plane * perPlane + y * rowBytes,
                                                    static_cast<tmsize_t>(rowBytes)),
                              0);
                }
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return readAll(file);
}

Bytes writeTiff(const Page& page) { return writeTiff(std::vector<Page>{page}); }

Bytes pixelsOf(const DecodedImage& image) { return {image.raster.pixels.begin(), image.raster.pixels.end()}; }

// A well-formed RGB display profile made by lcms2 (a PNG reader checks the profiles it keeps).
Bytes displayProfile() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(gamma);
    return out;
}

// Decoding the file, saving the Raster as a PNG and decoding that PNG gives back the same size,
// pixels and colour space.
void expectSurvivesPng(const Bytes& file) {
    const auto first = decodeBytes(file);
    ASSERT_TRUE(first.has_value()) << first.error().description;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("quorlin-tiff-round-trip-" + std::to_string(::getpid()));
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

// An uncompressed 2 x 2 RGB TIFF built byte by byte with its directory before the pixels, so
// that cutting the file short leaves the directory whole and only the pixels missing. An extra
// tag of a private number that no reader knows is included. `stripOffset` moves where the
// directory says the pixels are (0: right after the directory, where they are), and
// `compression` what it says they are coded with.
Bytes handMadeTiff(std::uint32_t stripOffset = 0, std::uint16_t compression = COMPRESSION_NONE) {
    Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v));
        put16(static_cast<std::uint16_t>(v >> 16));
    };
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t shortType = 3;
    constexpr std::uint16_t longType = 4;
    constexpr std::uint32_t entryCount = 10;
    constexpr std::uint32_t bitsOffset = 8 + 2 + entryCount * 12 + 4;
    constexpr std::uint32_t dataOffset = bitsOffset + 6;
    const Entry entries[entryCount] = {
        {256, shortType, 1, 2},          {257, shortType, 1, 2},          {258, shortType, 3, bitsOffset},
        {259, shortType, 1, compression},          {262, shortType, 1, 2},          {273, longType, 1, stripOffset != 0 ? stripOffset : dataOffset},
        {277, shortType, 1, 3},          {278, shortType, 1, 2},          {279, longType, 1, 12},
        {65000, longType, 1, 12345},
    };
    put16(entryCount);
    for (const auto& entry : entries) {
        put16(entry.tag);
        put16(entry.type);
        put32(entry.count);
        if (entry.type == shortType && entry.count == 1) {
            put16(static_cast<std::uint16_t>(entry.value));
            put16(0);
        } else {
            put32(entry.value);
        }
    }
    put32(0);
    put16(8), put16(8), put16(8);
    for (std::uint8_t v = 1; v <= 12; ++v) out.push_back(static_cast<std::uint8_t>(v * 10));
    return out;
}

struct LayoutCase {
    const char* name;
    Page page;
    Bytes expected;  // RGBA
};

TEST(TiffDecode, LayoutsDecodeToStraightRgba) {
    std::vector<std::uint16_t> colormap(3 * 256, 0);
    colormap[1] = 0xFFFF, colormap[256 + 1] = 0x8080, colormap[512 + 1] = 0x0101;  // index 1
    colormap[2] = 0x7FFF, colormap[256 + 2] = 0x0000, colormap[512 + 2] = 0x1234;  // index 2
    std::vector<std::uint16_t> smallMap(3 * 16, 0);
    smallMap[15] = 65535, smallMap[16 + 15] = 0, smallMap[32 + 15] = 32896;

    const std::vector<LayoutCase> cases = {
        {"rgb", {.width = 2, .height = 1, .data = {10, 20, 30, 40, 50, 60}}, {10, 20, 30, 255, 40, 50, 60, 255}},
        {"rgb with unassociated alpha",
         {.width = 2, .samples = 4, .extraSamples = {EXTRASAMPLE_UNASSALPHA}, .data = {10, 20, 30, 40, 1, 2, 3, 0}},
         {10, 20, 30, 40, 1, 2, 3, 0}},
        {"rgb with associated alpha",
         {.width = 2, .samples = 4, .extraSamples = {EXTRASAMPLE_ASSOCALPHA}, .data = {10, 20, 255, 20, 7, 0, 0, 0}},
         {128, 255, 255, 20, 7, 0, 0, 0}},
        {"rgb with an unspecified extra sample",
         {.width = 1, .samples = 4, .extraSamples = {EXTRASAMPLE_UNSPECIFIED}, .data = {10, 20, 30, 40}},
         {10, 20, 30, 255}},
        {"gray", {.width = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {77, 0}},
         {77, 77, 77, 255, 0, 0, 0, 255}},
        {"gray, white is zero", {.width = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE, .data = {77, 0}},
         {178, 178, 178, 255, 255, 255, 255, 255}},
        {"gray with alpha",
         {.width = 1,
          .samples = 2,
          .photometric = PHOTOMETRIC_MINISBLACK,
          .extraSamples = {EXTRASAMPLE_UNASSALPHA},
          .data = {90, 30}},
         {90, 90, 90, 30}},
        {"1-bit gray",
         {.width = 3, .bits = 1, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0b1010'0000}},
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"1-bit gray, white is zero",
         {.width = 2, .bits = 1, .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE, .data = {0b1000'0000}},
         {0, 0, 0, 255, 255, 255, 255, 255}},
        {"2-bit gray",
         {.width = 4, .bits = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0b00'01'10'11}},
         {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
        {"4-bit gray",
         {.width = 3, .bits = 4, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0x1F, 0x70}},
         {17, 17, 17, 255, 255, 255, 255, 255, 119, 119, 119, 255}},
        {"3-bit gray, samples across bytes",
         {.width = 3, .bits = 3, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0b000'111'01, 0b1'0000000}},
         {0, 0, 0, 255, 255, 255, 255, 255, 109, 109, 109, 255}},
        {"6-bit gray",
         {.width = 2, .bits = 6, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0b111111'01, 0b0101'0000}},
         {255, 255, 255, 255, 85, 85, 85, 255}},
        {"8-bit palette with 16-bit entries",
         {.width = 3, .samples = 1, .photometric = PHOTOMETRIC_PALETTE, .colormap = colormap, .data = {1, 2, 0}},
         {255, 128, 1, 255, 127, 0, 18, 255, 0, 0, 0, 255}},
        {"4-bit palette",
         {.width = 2, .bits = 4, .samples = 1, .photometric = PHOTOMETRIC_PALETTE, .colormap = smallMap,
          .data = {0xF0}},
         {255, 0, 128, 255, 0, 0, 0, 255}},
        {"separate planes",
         {.width = 2, .planar = PLANARCONFIG_SEPARATE, .data = {1, 2, 3, 4, 5, 6}},
         {1, 3, 5, 255, 2, 4, 6, 255}},
        {"lzw", {.width = 2, .compression = COMPRESSION_LZW, .data = {9, 8, 7, 6, 5, 4}},
         {9, 8, 7, 255, 6, 5, 4, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(writeTiff(c.page));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        EXPECT_EQ(decoded->raster.w, c.page.width);
        EXPECT_EQ(decoded->raster.h, c.page.height);
        EXPECT_EQ(pixelsOf(*decoded), c.expected);
        EXPECT_TRUE(decoded->raster.space.isSRGB());
        EXPECT_EQ(decoded->orientation, 1);
    }
}

TEST(TiffDecode, TiledImagesMatchStrippedOnes) {
    // 20 x 18 with 16 x 16 tiles: partial tiles on the right and at the bottom.
    constexpr std::uint32_t w = 20, h = 18;
    for (const auto planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
        SCOPED_TRACE(planar);
        Page page{.width = w, .height = h, .planar = static_cast<std::uint16_t>(planar), .tileSize = 16};
        Bytes expected;
        page.data.resize(w * h * 3);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(x * 11), static_cast<std::uint8_t>(y * 13),
                                             static_cast<std::uint8_t>(x ^ y)};
                for (std::uint32_t s = 0; s < 3; ++s) {
                    const auto at = planar == PLANARCONFIG_CONTIG ? (y * w + x) * 3 + s : s * w * h + y * w + x;
                    page.data[at] = rgb[s];
                }
                expected.insert(expected.end(), {rgb[0], rgb[1], rgb[2], 255});
            }
        }
        const auto decoded = decodeBytes(writeTiff(page));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        EXPECT_EQ(pixelsOf(*decoded), expected);
    }
}

TEST(TiffDecode, JpegCompressedYCbCrDecodesToRgb) {
    constexpr std::uint32_t w = 16, h = 16;
    Page page{.width = w, .height = h, .photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG};
    for (std::uint32_t i = 0; i < w * h; ++i) page.data.insert(page.data.end(), {200, 100, 50});
    const auto decoded = decodeBytes(writeTiff(page));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    ASSERT_EQ(decoded->raster.pixels.size(), w * h * 4);
    // Lossy: a flat colour comes back within a few levels.
    for (std::uint32_t i = 0; i < w * h; ++i) {
        const auto* p = decoded->raster.pixels.data() + i * 4;
        EXPECT_NEAR(p[0], 200, 3);
        EXPECT_NEAR(p[1], 100, 3);
        EXPECT_NEAR(p[2], 50, 3);
        EXPECT_EQ(p[3], 255);
    }
}

TEST(TiffDecode, UncompressedYCbCrIsConvertedButNotReoriented) {
    // Neutral chroma: R = G = B = Y. Stored rows stay in stored order whatever the orientation says.
    const Page page{.width = 2,
                    .height = 2,
                    .photometric = PHOTOMETRIC_YCBCR,
                    .orientation = ORIENTATION_BOTRIGHT,
                    .data = {10, 128, 128, 60, 128, 128, 110, 128, 128, 250, 128, 128}};
    const auto decoded = decodeBytes(writeTiff(page));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->orientation, 3);
    EXPECT_EQ(pixelsOf(*decoded),
              (Bytes{10, 10, 10, 255, 60, 60, 60, 255, 110, 110, 110, 255, 250, 250, 250, 255}));
}

TEST(TiffDecode, ProfileAndOrientationAreReported) {
    const Bytes profile{0, 0, 0, 20, 'a', 'b', 'c', 'd', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto decoded =
        decodeBytes(writeTiff(Page{.width = 1, .orientation = ORIENTATION_RIGHTTOP, .icc = profile, .data = {1, 2, 3}}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->orientation, 6);
    const auto kept = decoded->raster.space.iccProfile();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), profile);
    EXPECT_EQ(pixelsOf(*decoded), (Bytes{1, 2, 3, 255}));
}

TEST(TiffDecode, RefusedFilesGiveTheirTexts) {
    struct RefusalCase {
        const char* name;
        Bytes file;
        std::string_view text;
    };
    const Page rgb{.width = 1, .data = {1, 2, 3}};
    const std::vector<RefusalCase> cases = {
        {"two pages", writeTiff({rgb, rgb}), failure_text::multiFrame},
        {"16-bit rgb", writeTiff(Page{.width = 1, .bits = 16, .data = {1, 2, 3, 4, 5, 6}}), failure_text::only8Bit},
        {"16-bit gray",
         writeTiff(Page{.width = 1, .bits = 16, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {1, 2}}),
         failure_text::only8Bit},
        {"cmyk", writeTiff(Page{.width = 1, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .data = {1, 2, 3, 4}}),
         failure_text::rgbOrGrayRequired},
        {"lab", writeTiff(Page{.width = 1, .photometric = PHOTOMETRIC_CIELAB, .data = {50, 0, 0}}),
         failure_text::rgbOrGrayRequired},
        {"not a tiff after the signature", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}, failure_text::unreadableImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeBytes(c.file);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, c.text);
    }
}

TEST(TiffDecode, CutPixelDataFailsAndUnknownTagsDoNot) {
    const auto whole = handMadeTiff();
    const auto decoded = decodeBytes(whole);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(pixelsOf(*decoded), (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255}));

    for (const std::size_t missing : {1U, 6U, 12U}) {
        SCOPED_TRACE(missing);
        const Bytes cut(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(missing));
        const auto failed = decodeBytes(cut);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().description, failure_text::decodingFailed);
    }

    // Pixels said to lie past the end of the file, partly or wholly, plain or compressed.
    for (const int compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
        for (const std::uint32_t offset : {std::uint32_t(whole.size() - 4), std::uint32_t(whole.size()), 100000U}) {
            SCOPED_TRACE(testing::Message() << "compression " << compression << ", offset " << offset);
            const auto failed = decodeBytes(handMadeTiff(offset, static_cast<std::uint16_t>(compression)));
            ASSERT_FALSE(failed.has_value());
            EXPECT_EQ(failed.error().description, failure_text::decodingFailed);
        }
    }
}

TEST(TiffDecode, OpaqueImagesSurvivePng) {
    Page rgb{.width = 5, .height = 3, .icc = displayProfile()};
    for (std::uint8_t i = 0; i < 15 * 3; ++i) rgb.data.push_back(static_cast<std::uint8_t>(i * 5));
    const Page gray{.width = 3, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {0, 77, 255}};
    std::vector<std::uint16_t> colormap(3 * 16, 0x4040);
    colormap[1] = 0xFFFF;
    const Page palette{.width = 2, .bits = 4, .samples = 1, .photometric = PHOTOMETRIC_PALETTE, .colormap = colormap,
                       .data = {0x10}};
    for (const auto& [name, page] : {std::pair{"rgb with a profile", rgb}, {"gray", gray}, {"palette", palette}}) {
        SCOPED_TRACE(name);
        expectSurvivesPng(writeTiff(page));
    }
}

}  // namespace
}  // namespace quorlin
