// Writes the seed corpora of the fuzz targets: small files of the layouts each decoder knows.
// Usage: make_fuzz_seeds OUTPUT_FOLDER  (creates OUTPUT_FOLDER/<target>/...)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/qc_report.hpp"
#include "batch/shard.hpp"
#include "support/codec_writers.hpp"
#include "support/heif_items.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"

// x265 keeps some encoder allocations until the process ends; they are neither ours nor libheif's.
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer calls this hook for its suppression list. The pattern is matched against the
// frames of a leak's stack, so leaks that never pass through libx265.so are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

// The seed tables name only the fields of a file that differ from its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace quorlin;
using namespace quorlin::test_support;

// Creates missing parent folders too, and an existing folder is no error. A filesystem failure
// throws, and since main catches nothing it ends the run.
void put(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(folder);
    writeFile(folder / name, bytes);
}

// 17 x 11 is no multiple of 8 or 16 either way, so the blocks on the right and bottom edges are
// only partly covered by the image.
void jpegSeeds(const std::filesystem::path& folder) {
    const Raster pixels = patternRaster(17, 11);
    put(folder, "rgb.jpg", makeJpeg(pixels));
    put(folder, "gray.jpg", makeJpeg(pixels, {.color = JpegColor::gray}));
    put(folder, "cmyk.jpg", makeJpeg(pixels, {.color = JpegColor::cmyk}));
    put(folder, "progressive.jpg", makeJpeg(pixels, {.subsampled = false, .progressive = true}));
    // Orientation 6 asks for a quarter turn, so the upright image is 11 x 17: width and height
    // trade places.
    put(folder, "exif_icc.jpg", makeJpeg(pixels, {.exif = exifWithOrientation(6), .iccProfile = wideGamutProfile()}));
}

void pngSeeds(const std::filesystem::path& folder) {
    const Raster pixels = patternRaster(13, 9, 200);
    PngImage rgba = rgbaPng(pixels);
    put(folder, "rgba.png", makePng(rgba));
    PngImage withMetadata = rgba;
    withMetadata.iccProfile = wideGamutProfile();
    withMetadata.exif = exifWithOrientation(3, true, false);
    // At 13 x 9 the interlacing passes come out uneven: the first takes every eighth pixel both
    // ways, which gives 2 x 2.
    withMetadata.interlaced = true;
    put(folder, "icc_exif_interlaced.png", makePng(withMetadata));
    // `rows` is packed: 9 pixels of 1 bit need 2 bytes, times 5 rows is 10. The ninth pixel is the
    // top bit of the second byte, the other 7 bits are padding.
    PngImage gray{.w = 9, .h = 5, .color = PngColor::gray, .bitDepth = 1, .rows = Bytes(10, 0x5A)};
    put(folder, "gray1.png", makePng(gray));
    // Two pixels to a byte, high half first: the rows are 0 1 2 3 and 1 0 3 2, all within the four
    // colours set below.
    PngImage palette{.w = 4, .h = 2, .color = PngColor::palette, .bitDepth = 4, .rows = {0x01, 0x23, 0x10, 0x32}};
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    // Shorter than the palette, which PNG allows: colour 0 is transparent, colour 1 half so, and
    // colours 2 and 3 are opaque for want of an entry.
    palette.paletteAlpha = {0, 128};
    put(folder, "palette.png", makePng(palette));
    // 2 x 2 pixels of three 2-byte samples make the 24 bytes.
    PngImage deep{.w = 2, .h = 2, .color = PngColor::rgb, .bitDepth = 16, .rows = Bytes(24, 0x80)};
    put(folder, "deep.png", makePng(deep));
    put(folder, "animated.png", makeAnimatedPng({patternRaster(4, 4), patternRaster(4, 4, 9)}));
    // Our own writer's layout: bands of three rows, each in an IDAT chunk of its own.
    put(folder, "bands.png", encodedPng(patternRaster(16, 12), {.bandBytes = 3 * 16 * 4}));
}

// Interleaved samples of a w x h pattern: `channels` bytes per pixel, every byte different enough
// to make the coders work.
Bytes patternSamples(std::uint32_t w, std::uint32_t h, std::uint32_t channels) {
    // Only the product of the three arguments shapes the result, so callers may pass a row's bytes
    // as `w`, padding included. The cast comes first so that the product is not cut to 32 bits.
    Bytes out(static_cast<std::size_t>(w) * h * channels);
    // i * 37 alone would repeat every 256 bytes once cut to a byte; i / 7 shifts it, so byte 0 is
    // 0 but byte 256 is 36.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
    return out;
}

void tiffSeeds(const std::filesystem::path& folder) {
    const TiffPage rgb{.width = 9, .height = 5, .data = patternSamples(9, 5, 3)};
    put(folder, "rgb.tif", writeTiff(rgb));
    // 4-bit pixels have 16 colours, and a TIFF colour map stores all reds, then all greens, then
    // all blues.
    std::vector<std::uint16_t> colormap(3 * 16);
    // The cast wraps from the first green on: entry 15 is 61485, entry 16 is 65584 - 65536 = 48.
    for (std::size_t i = 0; i < colormap.size(); ++i) colormap[i] = static_cast<std::uint16_t>(i * 4099);
    // The data is counted in bytes: 6 pixels of 4 bits fill 3 bytes a row.
    put(folder, "palette.tif", writeTiff(TiffPage{.width = 6, .height = 3, .bits = 4, .samples = 1,
                                                  .photometric = PHOTOMETRIC_PALETTE, .colormap = colormap,
                                                  .data = patternSamples(3, 3, 1)}));
    // 10 pixels of 1 bit take 2 bytes a row, with the last 6 bits unused.
    put(folder, "white1.tif", writeTiff(TiffPage{.width = 10, .height = 4, .bits = 1, .samples = 1,
                                                 .photometric = PHOTOMETRIC_MINISWHITE, .data = patternSamples(2, 4, 1)}));
    // 20 x 18 needs 2 x 2 tiles of 16; the right ones hold only 4 columns of image and the lower
    // ones only 2 rows.
    put(folder, "tiled.tif", writeTiff(TiffPage{.width = 20, .height = 18, .tileSize = 16,
                                                .data = patternSamples(20, 18, 3)}));
    put(folder, "planes.tif", writeTiff(TiffPage{.width = 7, .height = 3, .planar = PLANARCONFIG_SEPARATE,
                                                 .data = patternSamples(7, 3, 3)}));
    put(folder, "cmyk.tif", writeTiff(TiffPage{.width = 5, .height = 3, .samples = 4,
                                               .photometric = PHOTOMETRIC_SEPARATED, .data = patternSamples(5, 3, 4)}));
    // The fourth sample is declared as alpha not multiplied into the colours. The orientation puts
    // the first row at the right side, so the upright image is 3 x 4.
    put(folder, "alpha_icc_orientation.tif",
        writeTiff(TiffPage{.width = 4, .height = 3, .samples = 4, .extraSamples = {EXTRASAMPLE_UNASSALPHA},
                           .orientation = ORIENTATION_RIGHTTOP, .icc = displayProfile(),
                           .data = patternSamples(4, 3, 4)}));
    TiffPage lzw = rgb;
    lzw.compression = COMPRESSION_LZW;
    TiffPage deflate{.width = 3, .height = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK,
                     .compression = COMPRESSION_ADOBE_DEFLATE, .data = patternSamples(3, 2, 1)};
    // The two pages differ in size, sample count and compression, so nothing read from the first
    // page holds for the second.
    put(folder, "two_pages_lzw_deflate.tif", writeTiff(std::vector<TiffPage>{lzw, deflate}));
    put(folder, "bigtiff_lzw.tif", writeTiff(lzw, TiffFormat::bigBigEndian));
    // 16 x 16 is a whole number of JPEG blocks even where the colour planes are halved both ways.
    put(folder, "jpeg_ycbcr.tif", writeTiff(TiffPage{.width = 16, .height = 16, .photometric = PHOTOMETRIC_YCBCR,
                                                     .compression = COMPRESSION_JPEG, .data = patternSamples(16, 16, 3)}));
}

void webpSeeds(const std::filesystem::path& folder) {
    const Bytes rgba = patternSamples(6, 5, 4);
    const Bytes lossy = encodeWebp(6, 5, rgba, false);
    const Bytes lossless = encodeWebp(6, 5, rgba, true);
    put(folder, "lossy.webp", lossy);
    put(folder, "lossless_alpha.webp", lossless);
    // The lossy picture is reused as it is; only the container around it gains the profile and the
    // Exif block.
    put(folder, "icc_exif.webp", webpWithChunks(lossy, displayProfile(), exifWithOrientation(6, false, false)));
    put(folder, "animated.webp", webpAnimation({lossless, encodeWebp(6, 5, patternSamples(5, 6, 4), true)}));
}

void heifSeeds(const std::filesystem::path& folder) {
    // Without an HEVC encoder this target gets no folder and no seeds, and the other formats are
    // still written.
    if (!hevcEncoderAvailable()) return;
    HeifPicture picture{.w = 16, .h = 16};
    // A row is 16 pixels of 3 bytes, so x counts 48 bytes. Rows start `stride` bytes apart, which
    // may be more than 48. Values above 255 wrap in the cast.
    picture.fill = [](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 48; ++x) plane[y * stride + x] = static_cast<std::uint8_t>(x * 5 + y * 9);
        }
    };
    // The container's turn and the Exif block disagree: one says a quarter turn clockwise, the
    // other orientation 1, already upright.
    picture.orientation = heif_orientation_rotate_90_cw;
    picture.exif = exifWithOrientation(1, false, false);
    if (auto heic = encodeHeif({picture})) put(folder, "small.heic", *heic);

    // What phones write around a gain map: a tone map item over the primary image (1) and the gain
    // map (3), the gain map an auxiliary image naming both, the Exif item (2) naming both too.
    HeifPicture gainMap{.w = 16, .h = 16};
    gainMap.fill = [](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 16; ++y) std::fill_n(plane + y * stride, 48, static_cast<std::uint8_t>(y * 16));
    };
    // The order of the pictures fixes the item numbers used below: the first picture is 1, its
    // Exif block 2, the gain map 3. An empty result skips the seed.
    if (auto pair = encodeHeif({picture, gainMap})) {
        HeifItems heif = readHeifItems(*pair);
        HeifItem toneMap{.type = "tmap", .data = Bytes(62, 0)};
        // The new item's number is known only once it is added, so this comes before the
        // references that name it.
        const auto toneMapId = heif.add(toneMap);
        heif.references.push_back({"dimg", toneMapId, {1, 3}});
        heif.item(3).properties.push_back({auxiliaryTypeProperty("urn:com:apple:photo:2020:aux:hdrgainmap")});
        heif.references.push_back({"auxl", 3, {1, toneMapId}});
        // Index 0 is still the Exif item's reference from the encoder, because the two new ones
        // were appended behind it.
        heif.references[0].to.push_back(toneMapId);
        put(folder, "tone_mapped.heic", writeHeifItems(heif));
    }
}

void bmpSeeds(const std::filesystem::path& folder) {
    // Palette quads (B, G, R, 0).
    const Bytes fourColours{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
    // The four colours repeated to 16 entries, so that every 4-bit index is inside the palette;
    // the decoder fails on one outside it.
    Bytes sixteen = fourColours;
    for (int i = 0; i < 3; ++i) sixteen.insert(sixteen.end(), fourColours.begin(), fourColours.end());
    // BMP rows are padded to 4 bytes: 3 pixels of 3 bytes take 9, stored as 12, which is what 4 x
    // 3 gives.
    put(folder, "rgb24.bmp", buildBmp({.width = 3, .height = 2, .data = patternSamples(4, 2, 3)}));
    // A negative height means that the first stored row is the top one.
    put(folder, "topdown24.bmp", buildBmp({.width = 3, .height = -2, .data = patternSamples(4, 2, 3)}));
    put(folder, "palette8.bmp", buildBmp({.width = 3, .height = 2, .bits = 8, .palette = fourColours,
                                          .data = {0, 1, 2, 0, 3, 2, 1, 0}}));
    // Runs, a literal, a delta and the end codes.
    put(folder, "rle8.bmp", buildBmp({.width = 5, .height = 3, .bits = 8, .compression = 1, .palette = fourColours,
                                      .data = {2, 1, 0, 3, 2, 3, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 0, 1}}));
    // Six pixels alternating 1 and 2, end of line, a literal of 3 1 2 0, two pixels of 3, end of
    // bitmap. The literal fills exactly 2 bytes and so needs no padding.
    put(folder, "rle4.bmp", buildBmp({.width = 6, .height = 2, .bits = 4, .compression = 2, .palette = sixteen,
                                      .data = {6, 0x12, 0, 0, 0, 4, 0x31, 0x20, 2, 0x33, 0, 1}}));
    put(folder, "bitfields32.bmp",
        buildBmp({.width = 2, .height = 2, .bits = 32, .compression = 3, .data = patternSamples(2, 2, 4),
                  .headerSize = 124, .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
                  .profile = displayProfile()}));
    // Two palette entries of 4 bytes. Nine pixels spill one bit into the second byte: 0xA5, 0x80
    // is 1 0 1 0 0 1 0 1 1.
    put(folder, "palette1_gap.bmp", buildBmp({.width = 9, .height = 2, .bits = 1, .palette = Bytes(fourColours.begin(),
                                                                                                 fourColours.begin() + 8),
                                              .data = {0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0}, .gap = 5}));
    // Four pixels to a byte, highest bits first: 0x1B, 0x40 is 0 1 2 3 1.
    put(folder, "palette2.bmp", buildBmp({.width = 5, .height = 2, .bits = 2, .palette = fourColours,
                                          .data = {0x1B, 0x40, 0, 0, 0xE4, 0x80, 0, 0}}));
    put(folder, "palette4_topdown.bmp", buildBmp({.width = 3, .height = -2, .bits = 4, .palette = sixteen,
                                                  .data = {0x12, 0x30, 0, 0, 0xFE, 0xD0, 0, 0}}));
    // The 12-byte header has 3-byte palette entries and no colour count, so the decoder sizes the
    // palette by the space before the pixels.
    put(folder, "os2_core.bmp", buildBmp({.width = 3, .height = 2, .bits = 8, .palette = {0, 0, 255, 0, 255, 0, 255, 0, 0},
                                          .data = {0, 1, 2, 0, 2, 1, 0, 0}, .headerSize = 12}));
    // A 16-byte header ends after the bit count: the decoder takes the pixels as uncompressed and
    // the colour count as not given.
    put(folder, "os2_v2_16.bmp", buildBmp({.width = 3, .height = 2, .bits = 8, .palette = fourColours,
                                           .data = {0, 1, 2, 0, 3, 2, 1, 0}, .headerSize = 16}));
    // Under an OS/2 header code 4 is RLE24, not JPEG. The bottom row is a run of 2 and a literal
    // of 3, whose 9 bytes are padded to 10. Above it a delta skips one pixel and a run paints
    // three, so the first and last pixels stay transparent.
    put(folder, "rle24_os2.bmp", buildBmp({.width = 5, .height = 2, .bits = 24, .compression = 4,
                                           .data = {2, 0, 0, 255, 0, 3, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0,
                                                    0, 2, 1, 0, 3, 9, 8, 7, 0, 1},
                                           .headerSize = 64}));
    // With 16-bit pixels the palette colours nothing; the decoder only checks that it fits before
    // the pixels.
    put(folder, "rgb16_565_palette.bmp",
        buildBmp({.width = 3, .height = 2, .bits = 16, .compression = 3, .palette = fourColours,
                  .data = patternSamples(4, 2, 2), .masks = {0xF800, 0x07E0, 0x001F, 0}}));
    // Channels of 2, 3 and 1 bits, each scaled to the full range: a red of 2 becomes (2 * 255 + 1)
    // / 3 = 170, and blue is either 0 or 255.
    put(folder, "rgb16_231.bmp", buildBmp({.width = 2, .height = 2, .bits = 16, .compression = 3,
                                           .data = patternSamples(2, 2, 2), .masks = {0x30, 0x0E, 0x01, 0}}));
    put(folder, "rgba16_4444.bmp", buildBmp({.width = 2, .height = 2, .bits = 16, .compression = 3,
                                             .data = patternSamples(2, 2, 2), .headerSize = 124,
                                             .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}}));
    // No masks are given, so the decoder falls back to 5-5-5 and ignores the top bit.
    put(folder, "rgb16_555.bmp", buildBmp({.width = 2, .height = 2, .bits = 16, .data = patternSamples(2, 2, 2)}));
    put(folder, "alphabitfields32.bmp",
        buildBmp({.width = 2, .height = 2, .bits = 32, .compression = 6, .data = patternSamples(2, 2, 4),
                  .masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}}));
    // Code 3 asks for three masks, but a 56-byte header has room for the fourth, and the decoder
    // reads alpha from there.
    put(folder, "bitfields32_v3.bmp",
        buildBmp({.width = 2, .height = 2, .bits = 32, .compression = 3, .data = patternSamples(2, 2, 4),
                  .headerSize = 56, .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}}));
    put(folder, "rgb32.bmp", buildBmp({.width = 2, .height = 2, .bits = 32, .data = patternSamples(2, 2, 4)}));
    // Uncompressed 32-bit pixels under a version 5 header's alpha mask, and the same with every
    // alpha byte 0.
    put(folder, "rgb32_v5_alpha.bmp",
        buildBmp({.width = 2, .height = 2, .bits = 32, .data = patternSamples(2, 2, 4), .headerSize = 124,
                  .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}}));
    // With no alpha byte set, the decoder takes the mask for padding and makes all three pixels
    // opaque.
    put(folder, "rgb32_v5_zero_alpha.bmp",
        buildBmp({.width = 3, .height = 1, .bits = 32, .data = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}, .headerSize = 124,
                  .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}}));
    // Channels of 10 bits are too wide for 8-bit output, so the decoder hands over 16-bit samples,
    // with 1023 scaled to 65535.
    put(folder, "rgba1010102.bmp",
        buildBmp({.width = 2, .height = 2, .bits = 32, .compression = 3, .data = patternSamples(2, 2, 4),
                  .headerSize = 124, .masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}}));
    // Signed samples where 8192 is 1.0. The pattern's first two bytes, 0 and 37, read as 9472 and
    // are clipped to full strength.
    put(folder, "rgba64.bmp", buildBmp({.width = 2, .height = 2, .bits = 64, .data = patternSamples(2, 2, 8)}));
    put(folder, "cmyk32.bmp", buildBmp({.width = 2, .height = 2, .bits = 32, .compression = 11,
                                        .data = patternSamples(2, 2, 4)}));
    // The same codes as rle4.bmp, but the palette's four bytes are kept in file order as ink
    // instead of being turned from BGR to RGB.
    put(folder, "cmyk_rle4.bmp", buildBmp({.width = 6, .height = 2, .bits = 4, .compression = 13, .palette = sixteen,
                                           .data = {6, 0x12, 0, 0, 0, 4, 0x31, 0x20, 2, 0x33, 0, 1}}));
    // Here code 4 stands under a Windows header and means a whole JPEG file as pixels: the source
    // opens, but decoding its image gives nothing.
    put(folder, "jpeg_inside.bmp", buildBmp({.width = 4, .height = 4, .bits = 0, .compression = 4,
                                             .data = {0xFF, 0xD8, 0xFF, 0xD9}, .headerSize = 124}));
}

void gifSeeds(const std::filesystem::path& folder) {
    const std::vector<GifColorType> palette = {{10, 20, 30}, {200, 100, 0}, {0, 255, 0}, {1, 2, 3}};
    put(folder, "transparent.gif",
        writeGif(3, 2, palette, {GifFrame{.width = 3, .height = 2, .transparent = 1, .indices = {0, 1, 2, 3, 1, 0}}}));
    // The second frame lies inside the first at (1, 1) with colours of its own. Its index 0 is
    // transparent, so only the two pixels of index 1 cover the frame below.
    put(folder, "two_frames.gif",
        writeGif(4, 4, palette,
                 {GifFrame{.width = 4, .height = 4, .interlaced = true, .indices = Bytes(16, 2)},
                  GifFrame{.left = 1, .top = 1, .width = 2, .height = 2, .transparent = 0,
                           .localColours = {{9, 9, 9}, {250, 250, 250}}, .indices = {0, 1, 1, 0}}}));
}

// Written with no image around them, since the target passes its whole input to exifOrientation.
void exifSeeds(const std::filesystem::path& folder) {
    put(folder, "little.exif", exifWithOrientation(6));
    put(folder, "big.exif", exifWithOrientation(8, true));
    put(folder, "bare.exif", exifWithOrientation(2, false, false));
}

// A shard run's summary, a NUL byte, and its report (with a quote, a comma and a line feed in a
// name).
void shardFolderSeeds(const std::filesystem::path& folder) {
    const WatermarkSettings settings{Position::bottomLeft, 20, 75};
    // Built with the printing functions the target itself compares against, so that this seed
    // parses and prints back to the same bytes.
    const SummaryFacts facts{2, 2, 1, 1, std::nullopt, "/srv/shoot", "logo.png", settings,
                             shardSummaryLine(Shard{1, 3}, 6, "0123456789ABCDEF")};
    std::string report(reportHeader);
    // Both rows have the same 15 fields; the failed one leaves its numbers empty rather than
    // dropping them.
    report += reportLine({"a \"b\",\nc.jpg", "Photos/a \"b\",\nc.jpg.png", "PASS", "640", "480", "480", "640", "6",
                          "406", "599", "67", "34", "true", "true", ""});
    report += reportLine({"d.tif", "Photos/d.tif.png", "FAILED", "", "", "", "", "", "", "", "", "", "false", "false",
                          "RGB or grayscale image required; convert CMYK first"});
    // The NUL must be a char: as a string literal it would add nothing. The target splits at the
    // first NUL, so the summary may hold none.
    const std::string text = summaryText(facts) + '\0' + report;
    put(folder, "shard.txt", Bytes(text.begin(), text.end()));
}

}  // namespace

// The folder names below are the names of the fuzz targets. All seeds must be written before the
// loop that copies them.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_fuzz_seeds OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    jpegSeeds(out / "jpeg_fuzzer");
    pngSeeds(out / "png_fuzzer");
    tiffSeeds(out / "tiff_fuzzer");
    webpSeeds(out / "webp_fuzzer");
    heifSeeds(out / "heif_fuzzer");
    bmpSeeds(out / "bmp_fuzzer");
    gifSeeds(out / "gif_fuzzer");
    exifSeeds(out / "exif_orientation_fuzzer");
    shardFolderSeeds(out / "shard_folder_fuzzer");
    // Every image seed also feeds the whole-pipeline target.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        const auto target = entry.path().parent_path().filename();
        // Copies already in decode_fuzzer, from this run or an earlier one, are passed over, or a
        // file would be copied onto itself, which is an error.
        if (entry.is_regular_file() && target != "exif_orientation_fuzzer" && target != "shard_folder_fuzzer" &&
            target != "decode_fuzzer") {
            std::filesystem::create_directories(out / "decode_fuzzer");
            // All folders are flattened into one, so file names must differ between formats or the
            // later copy replaces the earlier. Overwriting lets the program run again on the same
            // folder.
            std::filesystem::copy_file(entry.path(), out / "decode_fuzzer" / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    return 0;
}
