#include "batch/preview_sheet.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/color_transform.hpp"
#include "support/raster_builders.hpp"
#include "batch/held_folders.hpp"

namespace quorlin {
namespace {

namespace layout = preview_layout;
using Rgba = std::array<std::uint8_t, 4>;

constexpr std::uint8_t bg = layout::backgroundLevel;
constexpr Rgba background{bg, bg, bg, 255};

Raster solid(std::int64_t w, std::int64_t h, Rgba colour, ColorSpace space = ColorSpace::sRGB()) {
    Raster raster{w, h, PixelBytes(static_cast<std::size_t>(w * h * 4)), std::move(space)};
    for (std::size_t i = 0; i < raster.pixels.size(); i += 4) {
        std::copy(colour.begin(), colour.end(), raster.pixels.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return raster;
}

// Four quadrants of distinct colours: top-left red, top-right green, bottom-left blue,
// bottom-right yellow. A flip or a turn moves them.
constexpr Rgba red{255, 0, 0, 255};
constexpr Rgba green{0, 255, 0, 255};
constexpr Rgba blue{0, 0, 255, 255};
constexpr Rgba yellow{255, 255, 0, 255};

Raster quadrants(std::int64_t w, std::int64_t h) {
    Raster raster = solid(w, h, red);
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            const bool right = x >= w / 2;
            const bool bottom = y >= h / 2;
            const Rgba c = bottom ? (right ? yellow : blue) : (right ? green : red);
            std::copy(c.begin(), c.end(), raster.pixels.begin() + (y * w + x) * 4);
        }
    }
    return raster;
}

Rgba pixel(const Raster& raster, std::int64_t x, std::int64_t y) {
    const auto* p = raster.pixels.data() + (y * raster.w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::string describe(Rgba c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
           std::to_string(c[3]);
}

// The sheet of the items, which must render.
Raster sheetOf(const std::vector<PreviewItem>& items) {
    auto sheet = renderPreviewSheet(items);
    EXPECT_TRUE(sheet.has_value()) << (sheet ? "" : sheet.error().description);
    if (!sheet) return {};
    EXPECT_EQ(sheet->space, ColorSpace::sRGB());
    EXPECT_EQ(sheet->pixels.size(), static_cast<std::size_t>(sheet->w * sheet->h * 4));
    return std::move(*sheet);
}

TEST(PreviewSheet, HeightGrowsByOneRowPerFourItems) {
    struct Case {
        std::size_t items;
        std::int64_t height;
    };
    const std::vector<Case> cases{{1, 240}, {3, 240}, {4, 240}, {5, 480}, {8, 480}, {24, 1440}, {25, 1680}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        const std::vector<PreviewItem> items(c.items, PreviewItem{solid(2, 2, red), ""});
        const Raster sheet = sheetOf(items);
        EXPECT_EQ(sheet.w, 1200);
        EXPECT_EQ(sheet.h, c.height);
    }
}

TEST(PreviewSheet, CanvasThatCannotBeMadeIsAnAllocationFailure) {
    EXPECT_EQ(renderPreviewSheet({}).error(), Failure("Preview allocation failed"));
    // 137 rows need a canvas 32,880 pixels high, beyond what the drawing library can hold.
    const std::vector<PreviewItem> many(137 * 4, PreviewItem{solid(1, 1, red), ""});
    EXPECT_EQ(renderPreviewSheet(many).error(), Failure("Preview allocation failed"));
    EXPECT_EQ(writePreviewSheet({}, test_support::held(std::filesystem::temp_directory_path()), "never.png")
                  .error()
                  .description(),
              "Preview allocation failed");
}

TEST(PreviewSheet, MalformedThumbnailIsAWriteFailure) {
    std::vector<PreviewItem> items{{solid(2, 2, red), "ok"}, {solid(2, 2, red), "short"}};
    items[1].thumbnail.pixels.resize(12);
    EXPECT_EQ(renderPreviewSheet(items).error(), Failure("Preview write failed"));
    items[1].thumbnail = Raster{0, 0, {}, ColorSpace::sRGB()};
    EXPECT_EQ(renderPreviewSheet(items).error(), Failure("Preview write failed"));
}

TEST(PreviewSheet, EmptyCellsAndMarginsAreExactlyTheBackground) {
    // One item in a row of four: three empty cells, and the item's cell outside its thumbnail.
    const Raster sheet = sheetOf({PreviewItem{solid(280, 200, red), ""}});
    ASSERT_EQ(sheet.h, 240);
    std::int64_t mismatches = 0;
    for (std::int64_t y = 0; y < sheet.h; ++y) {
        for (std::int64_t x = 0; x < sheet.w; ++x) {
            const bool inThumbnail = x >= 10 && x < 290 && y >= 10 && y < 210;
            const Rgba expected = inThumbnail ? red : background;
            if (pixel(sheet, x, y) != expected) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(pixel(sheet, 1199, 239), (Rgba{27, 27, 27, 255}));
}

struct Span {
    std::int64_t first;  // first pixel fully covered
    std::int64_t last;   // last pixel fully covered
};

// Rows and columns that a thumbnail's colour fully covers, along the line through the middle of
// the cell, relative to the cell's top-left corner.
std::optional<Span> coveredRun(const Raster& sheet, std::int64_t cellLeft, std::int64_t cellTop, Rgba colour,
                               bool horizontal) {
    std::optional<Span> run;
    const std::int64_t length = horizontal ? layout::cellWidth : layout::rowHeight;
    for (std::int64_t i = 0; i < length; ++i) {
        const std::int64_t x = horizontal ? cellLeft + i : cellLeft + 10 + 140;
        const std::int64_t y = horizontal ? cellTop + 10 + 100 : cellTop + i;
        if (pixel(sheet, x, y) != colour) continue;
        if (!run) run = Span{i, i};
        run->last = i;
    }
    return run;
}

TEST(PreviewSheet, ThumbnailsFitTheBoxCentredWithTheirAspectKept) {
    struct Case {
        const char* name;
        std::int64_t w;
        std::int64_t h;
        Span columns;  // fully covered columns, from the cell's left
        Span rows;     // fully covered rows, from the cell's top
    };
    const std::vector<Case> cases{
        // 280 x 187 fills the box width; 6.5 pixels of background above and below.
        {"landscape 3:2", 280, 187, {10, 289}, {17, 202}},
        // 187 x 280 is drawn 200 high and 133.57 wide, from 83.21 to 216.79.
        {"portrait 2:3", 187, 280, {84, 215}, {10, 209}},
        // 100 x 50 is enlarged to 280 x 140, from 40 to 180.
        {"small, enlarged", 100, 50, {10, 289}, {40, 179}},
        // 1000 x 100 is reduced to 280 x 28, from 96 to 124.
        {"wide, reduced", 1000, 100, {10, 289}, {96, 123}},
        {"exact box", 280, 200, {10, 289}, {10, 209}},
        {"one pixel", 1, 1, {50, 249}, {10, 209}},
    };
    // Two rows of items, each case in a different cell, colours distinct per cell.
    const std::array<Rgba, 6> colours{red, green, blue, yellow, Rgba{255, 0, 255, 255}, Rgba{0, 255, 255, 255}};
    std::vector<PreviewItem> items;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        items.push_back({solid(cases[i].w, cases[i].h, colours[i]), ""});
    }
    const Raster sheet = sheetOf(items);
    ASSERT_EQ(sheet.h, 480);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto cellLeft = static_cast<std::int64_t>(i % 4) * 300;
        const auto cellTop = static_cast<std::int64_t>(i / 4) * 240;
        EXPECT_EQ(pixel(sheet, cellLeft + 150, cellTop + 110), colours[i]);
        const auto columns = coveredRun(sheet, cellLeft, cellTop, colours[i], true);
        const auto rows = coveredRun(sheet, cellLeft, cellTop, colours[i], false);
        ASSERT_TRUE(columns && rows);
        EXPECT_EQ(columns->first, c.columns.first);
        EXPECT_EQ(columns->last, c.columns.last);
        EXPECT_EQ(rows->first, c.rows.first);
        EXPECT_EQ(rows->last, c.rows.last);
        // Just outside the drawn rectangle, and outside the box, lies background.
        EXPECT_EQ(pixel(sheet, cellLeft + c.columns.first - 2, cellTop + 110), background);
        EXPECT_EQ(pixel(sheet, cellLeft + c.columns.last + 2, cellTop + 110), background);
        EXPECT_EQ(pixel(sheet, cellLeft + 150, cellTop + c.rows.first - 2), background);
        EXPECT_EQ(pixel(sheet, cellLeft + 150, cellTop + c.rows.last + 2), background);
    }
    // The last row's two unused cells show background.
    EXPECT_EQ(pixel(sheet, 2 * 300 + 150, 240 + 110), background);
    EXPECT_EQ(pixel(sheet, 3 * 300 + 150, 240 + 110), background);
}

TEST(PreviewSheet, ThumbnailsStayUpright) {
    // A landscape and a portrait thumbnail, drawn unscaled and reduced; quadrant colours must
    // stay in their corners.
    const std::vector<PreviewItem> items{{quadrants(280, 200), ""}, {quadrants(200, 400), ""}};
    const Raster sheet = sheetOf(items);
    struct Probe {
        std::int64_t x;
        std::int64_t y;
        Rgba colour;
    };
    const std::vector<Probe> probes{
        // Landscape, box from (10, 10) to (290, 210).
        {20, 20, red},
        {280, 20, green},
        {20, 200, blue},
        {280, 200, yellow},
        // Portrait drawn 100 x 200 from (400, 10) to (500, 210).
        {410, 20, red},
        {490, 20, green},
        {410, 200, blue},
        {490, 200, yellow},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(pixel(sheet, p.x, p.y), p.colour) << describe(pixel(sheet, p.x, p.y));
    }
}

TEST(PreviewSheet, ColoursOfAnSRGBThumbnailAreKept) {
    const Rgba odd{200, 100, 37, 255};
    const Raster sheet = sheetOf({PreviewItem{solid(140, 100, odd), ""}});
    EXPECT_EQ(pixel(sheet, 150, 110), odd);
    EXPECT_EQ(pixel(sheet, 15, 15), odd);
    EXPECT_EQ(pixel(sheet, 285, 205), odd);
}

TEST(PreviewSheet, StrongReductionAveragesFineDetail) {
    // A one-pixel black and white checkerboard reduced 5:1. Every output pixel centre falls on a
    // source pixel centre, so a filter that samples (nearest or bilinear) gives pure black or
    // white; an averaging one gives gray near 12/25 or 13/25 of white (122 or 133).
    Raster checks = solid(1400, 1000, Rgba{0, 0, 0, 255});
    for (std::int64_t y = 0; y < checks.h; ++y) {
        for (std::int64_t x = (y % 2); x < checks.w; x += 2) {
            auto* p = checks.pixels.data() + (y * checks.w + x) * 4;
            p[0] = p[1] = p[2] = 255;
        }
    }
    const Raster sheet = sheetOf({PreviewItem{std::move(checks), ""}});
    int lowest = 255;
    int highest = 0;
    for (std::int64_t y = 20; y < 200; y += 7) {
        for (std::int64_t x = 20; x < 280; ++x) {
            lowest = std::min<int>(lowest, pixel(sheet, x, y)[0]);
            highest = std::max<int>(highest, pixel(sheet, x, y)[0]);
        }
    }
    EXPECT_GE(lowest, 110);
    EXPECT_LE(highest, 145);
}

TEST(PreviewSheet, TranslucentThumbnailIsCompositedOverTheBackground) {
    const Raster sheet = sheetOf({PreviewItem{solid(280, 200, Rgba{255, 255, 255, 128}), ""}});
    const Rgba centre = pixel(sheet, 150, 110);
    // White at 128/255 over 27: 27 + (255 - 27) * 128 / 255 = 141.4.
    EXPECT_NEAR(centre[0], 141, 1);
    EXPECT_EQ(centre[0], centre[1]);
    EXPECT_EQ(centre[1], centre[2]);
    EXPECT_EQ(centre[3], 255);
}

// Pixels that differ from the background inside [x0, x1) x [y0, y1).
struct Ink {
    std::int64_t count = 0;
    std::int64_t brightest = 0;
    std::int64_t coloured = 0;  // pixels whose channels differ: not a white-on-gray blend
    std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::int64_t bottom = -1;
};

Ink inkIn(const Raster& sheet, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    Ink ink;
    for (std::int64_t y = y0; y < y1; ++y) {
        for (std::int64_t x = x0; x < x1; ++x) {
            const Rgba c = pixel(sheet, x, y);
            if (c == background) continue;
            ++ink.count;
            ink.brightest = std::max<std::int64_t>(ink.brightest, c[0]);
            if (c[0] != c[1] || c[1] != c[2] || c[3] != 255) ++ink.coloured;
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

TEST(PreviewSheet, LabelsAreWhiteInsideTheirBoxOnly) {
    const std::string longWords =
        "holiday/2024/very long folder name with many words that cannot possibly fit on two lines of a "
        "label box/IMG_0001.JPG";
    const std::string longUnbroken(300, 'W');
    struct Case {
        const char* name;
        std::string label;
        bool wraps;
    };
    const std::vector<Case> cases{
        {"short", "IMG_0001.JPG", false},
        {"long, with spaces", longWords, true},
        {"long, without breaks", longUnbroken, true},
        {"not UTF-8", "bad\xff\xfe name.jpg", false},
    };
    // Each labelled item sits in column 1 of its row, between two unlabelled neighbours, so that
    // a label spilling sideways would show in a neighbour's cell.
    std::vector<PreviewItem> items;
    for (const Case& c : cases) {
        items.push_back({solid(4, 4, red), ""});
        items.push_back({solid(4, 4, red), c.label});
        items.push_back({solid(4, 4, red), ""});
        items.push_back({solid(4, 4, red), ""});
    }
    const Raster sheet = sheetOf(items);
    ASSERT_EQ(sheet.h, static_cast<std::int64_t>(cases.size()) * 240);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto top = static_cast<std::int64_t>(i) * 240;
        const std::int64_t left = 300;
        const Ink inside = inkIn(sheet, left + 10, top + 212, left + 290, top + 237);
        EXPECT_GT(inside.count, 50);
        EXPECT_GE(inside.brightest, 250);
        EXPECT_EQ(inside.coloured, 0);
        // Starts at the top of the box; a wrapped label fills a second line, which a single
        // line of 11-pixel text (13 pixels high) does not reach.
        EXPECT_LE(inside.top, top + 215);
        if (c.wraps) {
            EXPECT_GE(inside.bottom, top + 212 + 20);
        } else {
            EXPECT_LE(inside.bottom, top + 212 + 14);
        }
        // Nothing of the label outside its box: the rest of the label band of the whole row, and
        // the rows between thumbnail box and label box and under the label box.
        EXPECT_EQ(inkIn(sheet, 0, top + 210, 1200, top + 212).count, 0);
        EXPECT_EQ(inkIn(sheet, 0, top + 237, 1200, top + 240).count, 0);
        EXPECT_EQ(inkIn(sheet, 0, top + 212, left + 10, top + 237).count, 0);
        EXPECT_EQ(inkIn(sheet, left + 290, top + 212, 1200, top + 237).count, 0);
    }
}

// A matrix-shaper RGB profile with sRGB's primaries and white point but linear tone curves: its
// mid-gray is much lighter in sRGB.
std::vector<std::uint8_t> linearRgbProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

TEST(PreviewSheet, ThumbnailInAnotherProfileIsConvertedToSRGB) {
    const ColorSpace linear = ColorSpace::withIccProfile(linearRgbProfile());
    std::array<std::uint8_t, 4> probe{64, 128, 192, 255};
    // The expected values are the colour library's own conversion of the same pixel.
    ASSERT_TRUE(convertColors(probe, linear, ColorSpace::sRGB()));
    const Raster sheet = sheetOf({PreviewItem{solid(280, 200, Rgba{64, 128, 192, 255}, linear), ""}});
    EXPECT_EQ(pixel(sheet, 150, 110), probe) << describe(pixel(sheet, 150, 110));
    // Linear 128/255 is about 188 in sRGB; an unconverted value would stay 128.
    EXPECT_GT(pixel(sheet, 150, 110)[1], 180);
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0;; ++attempt) {
            path_ = base / ("quorlin-preview-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                            "-" + std::to_string(attempt) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PngFacts {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool hasSrgb = false;
    bool hasIccp = false;
    std::vector<std::uint8_t> rgba;
};

// Reads a PNG from an exact-size buffer with libpng, expanded to 8-bit RGBA. The setjmp is
// confined here and no object with a destructor lives across it.
bool readPngInto(const std::vector<std::uint8_t>& bytes, PngFacts& facts, std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t offset;
    } reader{&bytes, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t length) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        if (r->offset + length > r->bytes->size()) png_error(p, "short read");
        std::copy_n(r->bytes->data() + r->offset, length, out);
        r->offset += length;
    });
    png_read_info(png, info);
    facts.w = png_get_image_width(png, info);
    facts.h = png_get_image_height(png, info);
    facts.bitDepth = png_get_bit_depth(png, info);
    facts.colourType = png_get_color_type(png, info);
    int intent = 0;
    facts.hasSrgb = png_get_sRGB(png, info, &intent) != 0;
    facts.hasIccp = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_strip_16(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != facts.w * 4u || rows.size() < facts.h) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::optional<PngFacts> readPng(const std::vector<std::uint8_t>& bytes, std::uint32_t maxW, std::uint32_t maxH) {
    PngFacts facts;
    facts.rgba.resize(std::size_t{maxW} * maxH * 4);
    std::vector<png_bytep> rows(maxH);
    for (std::uint32_t y = 0; y < maxH; ++y) rows[y] = facts.rgba.data() + std::size_t{y} * maxW * 4;
    if (!readPngInto(bytes, facts, rows)) return std::nullopt;
    facts.rgba.resize(std::size_t{facts.w} * facts.h * 4);
    return facts;
}

TEST(PreviewSheetFile, IsAnSRGBPngOfTheRenderedSheet) {
    TemporaryFolder folder;
    const std::vector<PreviewItem> items{{quadrants(280, 187), "IMG_0001.JPG"},
                                         {quadrants(187, 280), "sub/IMG_0002.JPG"},
                                         {solid(100, 50, blue), "c.png"},
                                         {solid(10, 10, green), "d.png"},
                                         {solid(10, 10, yellow), "e.png"}};
    const auto file = folder.path() / "preview_001.png";
    ASSERT_TRUE(writePreviewSheet(items, test_support::held(folder.path()), file.filename()).has_value());
    const auto png = readPng(fileBytes(file), 1200, 480);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->w, 1200u);
    EXPECT_EQ(png->h, 480u);
    EXPECT_EQ(png->bitDepth, 8);
    EXPECT_TRUE(png->hasSrgb);
    EXPECT_FALSE(png->hasIccp);
    const Raster sheet = sheetOf(items);
    EXPECT_TRUE(std::equal(png->rgba.begin(), png->rgba.end(), sheet.pixels.begin(), sheet.pixels.end()));
}

TEST(PreviewSheetFile, UnwritableLocationIsAWriteFailure) {
    TemporaryFolder folder;
    const std::vector<PreviewItem> items{{solid(2, 2, red), "a"}};
    const auto place = test_support::held(folder.path());
    EXPECT_EQ(writePreviewSheet(items, place, "missing/preview_001.png").error().description(), "Preview write failed");
    EXPECT_EQ(writePreviewSheet(items, test_support::held(folder.path().parent_path()), folder.path().filename())
                  .error()
                  .description(),
              "Preview write failed");
}

}  // namespace
}  // namespace quorlin
