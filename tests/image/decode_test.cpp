/*
 * Encodes small rasters into real JPEG and PNG files and checks what the decoder gives back for
 * them. Most tests write the bytes into a temporary folder and go through decodeFile; the upright
 * test hands the bytes straight to decodeBytes and decodeUpright. Expected pixels come from a
 * first decode rather than from the source raster, because JPEG is lossy and only two decodes of
 * the same coded data can be compared byte for byte. The tests cover which failure text wins, how
 * orientation is reported and applied, and whether pixels and colour profile survive a save as
 * PNG.
 */
#include "image/decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/orientation.hpp"
#include "support/png_file.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"
#include "support/decode_file.hpp"

namespace quorlin {
namespace {

using test_support::decodeFile;

using test_support::Bytes;
using test_support::makeJpeg;
using test_support::makePng;
using test_support::patternRaster;
using test_support::PngColor;
using test_support::PngImage;
using test_support::TempDir;
using test_support::writeFile;

// Both sides of a comparison go through this copy, so pixels and plain byte vectors compare as one
// type.
Bytes bytesOf(const PixelBytes& pixels) { return Bytes(pixels.begin(), pixels.end()); }

// Three channels of two bytes make 6 bytes a pixel, so 24 x 16 needs 2304 bytes. The rows carry
// samples alone, without a PNG filter byte in front.
PngImage sixteenBitRgb(std::int64_t w, std::int64_t h) {
    PngImage png;
    png.w = w;
    png.h = h;
    png.color = PngColor::rgb;
    png.bitDepth = 16;
    png.rows.assign(static_cast<std::size_t>(w * h * 6), 0x40);
    return png;
}

// Each case is a real file whose first failing check is the one named; the later cases also fail
// a later check, so a wrong order shows.
TEST(Decode, RefusesRealFilesInTheOrderOfItsChecks) {
    const TempDir folder;
    const Raster pixels = patternRaster(24, 16);
    const Bytes cmyk = makeJpeg(pixels, {.color = test_support::JpegColor::cmyk});
    const Bytes sixteen = makePng(sixteenBitRgb(24, 16));
    const Bytes jpeg = makeJpeg(pixels);
    const Bytes png = makePng(test_support::rgbaPng(pixels));
    const Bytes animatedSixteen = [&] {
        // Two frames declared in front of a 16-bit image: the count is checked first.
        Bytes control{0, 0, 0, 2, 0, 0, 0, 0};
        // The payload is two big-endian 32-bit numbers, 2 frames and 0 plays. The PNG extension
        // for animation wants acTL ahead of the first IDAT, so the chunk has to go in there to
        // count.
        return test_support::insertPngChunk(sixteen, "IDAT", test_support::pngChunk("acTL", control));
    }();
    const std::string text = "just some text\n";

    struct Case {
        std::string name;
        std::optional<Bytes> contents;  // nothing: the file does not exist
        std::string_view failure;
    };
    // Cases with two faults fix the order. The animated 16-bit PNG must name its frame count, not
    // its depth, and the truncated 16-bit PNG and truncated CMYK JPEG must name the failed
    // decoding, not depth or colour. So the frame count comes before the depth check, and damaged
    // data before depth and colour.
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, failure_text::unreadableImage},
        {"text file", Bytes(text.begin(), text.end()), failure_text::unreadableImage},
        {"empty file", Bytes{}, failure_text::unreadableImage},
        {"animated PNG of two frames", test_support::makeAnimatedPng({pixels, pixels}), failure_text::multiFrame},
        {"animated 16-bit PNG", animatedSixteen, failure_text::multiFrame},
        {"16-bit PNG", sixteen, failure_text::only8Bit},
        {"CMYK JPEG", cmyk, failure_text::rgbOrGrayRequired},
        {"truncated JPEG", test_support::truncatedCopy(jpeg, jpeg.size() / 2), failure_text::decodingFailed},
        {"truncated CMYK JPEG", test_support::truncatedCopy(cmyk, cmyk.size() / 2), failure_text::decodingFailed},
        {"truncated PNG", test_support::truncatedCopy(png, png.size() / 2), failure_text::decodingFailed},
        {"truncated 16-bit PNG", test_support::truncatedCopy(sixteen, sixteen.size() / 2), failure_text::decodingFailed},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The name has no extension ("case0", "case1"), so the format has to be recognised from
        // the contents.
        const auto file = folder / ("case" + std::to_string(i));
        if (c.contents) writeFile(file, *c.contents);
        const auto decoded = decodeFile(file);
        // This must be an ASSERT: error() may not be read from a result that holds an image.
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().description, c.failure);
    }

    // A path that exists but is a directory must give the same text as a missing file.
    const auto folderItself = decodeFile(folder.path());
    ASSERT_FALSE(folderItself.has_value());
    EXPECT_EQ(folderItself.error().description, failure_text::unreadableImage);
}

// Where input pixel (x, y) of a w x h image goes, as the EXIF orientation table says.
struct Target {
    std::int64_t x, y;
};
// For orientations 5 to 8 the output is h wide and w high, so the new x comes from y and the new y
// from x. With a 24 x 16 input and orientation 6, pixel (0, 0) goes to (15, 0) and pixel (23, 15)
// to (0, 23). Orientation 1 takes the default and stays in place.
Target exifMove(std::int64_t orientation, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    switch (orientation) {
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {h - 1 - y, x};
        case 7: return {h - 1 - y, w - 1 - x};
        case 8: return {y, w - 1 - x};
        default: return {x, y};
    }
}

// The same raster is encoded once without and eight times with an Exif block, so the tag is the
// sole difference between the files. Decoding must leave the pixels as stored and just report the
// tag; oriented() then does the turning, which is checked against exifMove pixel by pixel.
TEST(Decode, EveryOrientationOfARealJpegIsReportedUnrotatedAndBakesAsTheTableSays) {
    const TempDir folder;
    const std::int64_t w = 24;
    const std::int64_t h = 16;
    const Raster pixels = patternRaster(w, h);
    const auto plain = decodeFile(writeFile(folder / "plain.jpg", makeJpeg(pixels)));
    ASSERT_TRUE(plain.has_value()) << plain.error().description;
    EXPECT_EQ(plain->orientation, 1);

    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const auto file = folder / ("tagged" + std::to_string(orientation) + ".jpg");
        const auto tagged = decodeFile(writeFile(file, makeJpeg(pixels, {.exif = test_support::exifWithOrientation(orientation)})));
        ASSERT_TRUE(tagged.has_value()) << tagged.error().description;
        EXPECT_EQ(tagged->orientation, orientation);
        EXPECT_EQ(tagged->raster.w, w);
        // Equal bytes prove that the decoder did not turn the image itself; otherwise oriented()
        // below would turn it a second time.
        EXPECT_EQ(bytesOf(tagged->raster.pixels), bytesOf(plain->raster.pixels));

        const Raster upright = oriented(tagged->raster, tagged->orientation);
        // Orientations 5 to 8 swap width and height, so 24 x 16 becomes 16 x 24.
        const bool quarterTurn = orientation >= 5;
        ASSERT_EQ(upright.w, quarterTurn ? h : w);
        ASSERT_EQ(upright.h, quarterTurn ? w : h);
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                const Target t = exifMove(orientation, x, y, w, h);
                // Rows are packed with 4 bytes a pixel: pixel (5, 2) starts at (2 * 24 + 5) * 4 =
                // 212.
                const auto* from = plain->raster.pixels.data() + (y * w + x) * 4;
                // The row length here is that of the turned image. For orientation 6 the same
                // pixel moves to (13, 5), which starts at (5 * 16 + 13) * 4 = 372.
                const auto* to = upright.pixels.data() + (t.y * upright.w + t.x) * 4;
                // ASSERT stops at the first wrong pixel, so one bad turn does not print up to 384
                // failures.
                ASSERT_TRUE(std::equal(from, from + 4, to)) << "input pixel " << x << "," << y;
            }
        }
    }
}

TEST(Decode, DecodeUprightGivesTheTurnedPixelsOfDecodeBytes) {
    // A JPEG turned as it is decoded (an RGB one, small, and large enough to be decoded in two
    // parts) and one turned afterwards (gray) must come out as oriented() turns what decodeBytes
    // gives, reporting the file's orientation.
    const Raster large = test_support::variedPattern(2400, 1800);
    struct Case {
        std::string name;
        Raster pixels;
        test_support::JpegOptions options;
    };
    const std::vector<Case> cases = {
        {"small RGB", patternRaster(37, 23), {}},
        {"large RGB, in two parts", large, {}},
        {"gray", patternRaster(37, 23), {.color = test_support::JpegColor::gray}},
    };
    for (const auto& c : cases) {
        for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(c.name + ", orientation " + std::to_string(orientation));
            // The cases are const and shared by the eight passes, so the Exif block goes into a
            // copy.
            auto options = c.options;
            options.exif = test_support::exifWithOrientation(orientation);
            const Bytes jpeg = makeJpeg(c.pixels, options);
            const auto stored = decodeBytes(jpeg);
            const auto upright = decodeUpright(jpeg);
            ASSERT_TRUE(stored.has_value() && upright.has_value());
            EXPECT_FALSE(stored->upright);
            // The upright flag tells whether the pixels are already turned. The orientation keeps
            // the file's value in both results, so code that turns by orientation alone would turn
            // an upright image twice.
            EXPECT_TRUE(upright->upright);
            EXPECT_EQ(upright->orientation, orientation);
            const Raster expected = oriented(stored->raster, stored->orientation);
            ASSERT_EQ(upright->raster.w, expected.w);
            ASSERT_EQ(upright->raster.h, expected.h);
            // EXPECT_TRUE on the comparison keeps a failure short: the large picture has 2400 *
            // 1800 * 4 = 17,280,000 bytes.
            EXPECT_TRUE(bytesOf(upright->raster.pixels) == bytesOf(expected.pixels));
            EXPECT_EQ(upright->raster.space, expected.space);
        }
    }
    // Damaged data, met by either part of a turned two-part decode, fails the decode as it does
    // when the rows are not turned.
    const Bytes turned = makeJpeg(large, {.exif = test_support::exifWithOrientation(6)});
    for (const double at : {0.3, 0.9}) {
        SCOPED_TRACE("damaged at " + std::to_string(at));
        Bytes damaged = turned;
        const auto from = static_cast<std::ptrdiff_t>(static_cast<double>(turned.size()) * at);
        // The fill needs 4000 bytes after its start. At 0.9 that is the last tenth of the file, so
        // the JPEG must stay larger than about 40,000 bytes; a smaller or plainer picture would
        // write past the end.
        std::fill(damaged.begin() + from, damaged.begin() + from + 4000, std::uint8_t{0});
        EXPECT_FALSE(decodeUpright(damaged).has_value());
        EXPECT_FALSE(decodeBytes(damaged).has_value());
    }
}

// The first decode is the reference and PNG is lossless, so the second decode must match it
// exactly, even where the input was a JPEG.
TEST(Decode, DecodeSaveDecodeKeepsOpaquePixelsExactly) {
    const TempDir folder;
    Raster gray = patternRaster(13, 9);
    struct Case {
        std::string name;
        Bytes file;
        std::string extension;
    };
    PngImage grayPng;
    grayPng.w = 13;
    grayPng.h = 9;
    grayPng.color = PngColor::gray;
    // One byte a pixel; the largest value is 116 * 2 = 232, so the cast to a byte loses nothing.
    for (int i = 0; i < 13 * 9; ++i) grayPng.rows.push_back(static_cast<std::uint8_t>(i * 2));
    const std::vector<Case> cases = {
        {"RGB JPEG", makeJpeg(patternRaster(29, 17)), ".jpg"},
        {"gray JPEG", makeJpeg(gray, {.color = test_support::JpegColor::gray}), ".jpg"},
        {"RGB JPEG with a profile", makeJpeg(patternRaster(29, 17), {.iccProfile = test_support::wideGamutProfile()}), ".jpg"},
        {"RGBA PNG, opaque", makePng(test_support::rgbaPng(patternRaster(31, 7))), ".png"},
        {"gray PNG", makePng(grayPng), ".png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = decodeFile(writeFile(folder / ("in" + c.extension), c.file));
        ASSERT_TRUE(first.has_value()) << first.error().description;
        const auto saved = test_support::savePng(first->raster, folder / "out.png");
        // The cases share the name out.png, so a failed save must stop here; otherwise the next
        // decode could read the picture of the case before.
        ASSERT_TRUE(saved.has_value()) << saved.error().description;
        const auto second = decodeFile(folder / "out.png");
        ASSERT_TRUE(second.has_value()) << second.error().description;
        EXPECT_EQ(second->raster.w, first->raster.w);
        EXPECT_EQ(second->raster.h, first->raster.h);
        EXPECT_EQ(bytesOf(second->raster.pixels), bytesOf(first->raster.pixels));
        EXPECT_EQ(second->raster.space, first->raster.space);
        // None of the inputs has an orientation tag, and saving must not introduce one.
        EXPECT_EQ(second->orientation, 1);
    }
}

TEST(Decode, AJpegProfileReachesTheSavedPngByteForByte) {
    const TempDir folder;
    // A JPEG marker has room for 65,519 profile bytes after its length and ICC header, so 70,000
    // bytes need two markers that the decoder has to join in order.
    const Bytes profile = test_support::wideGamutProfile(70000);  // several APP2 markers in the JPEG
    const auto decoded = decodeFile(writeFile(folder / "wide.jpg", makeJpeg(patternRaster(20, 10), {
                                                                           .exif = test_support::exifWithOrientation(6),
                                                                           .iccProfile = profile,
                                                                       })));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    // savePng sees just the turned raster, so oriented() has to carry the profile over along with
    // the pixels.
    const Raster upright = oriented(decoded->raster, decoded->orientation);
    ASSERT_TRUE(test_support::savePng(upright, folder / "wide.png").has_value());

    const Bytes png = test_support::readFile(folder / "wide.png");
    // The profile is taken from the PNG file's own bytes, not through the decoder, so a fault on
    // the reading side cannot hide one on the writing side.
    const auto iccp = test_support::pngIccProfile(png);
    ASSERT_TRUE(iccp.has_value());
    EXPECT_EQ(*iccp, profile);
    const auto reread = decodeFile(folder / "wide.png");
    ASSERT_TRUE(reread.has_value());
    // Orientation 6 made the 20 x 10 picture 10 x 20 before saving, so the PNG holds turned
    // pixels.
    EXPECT_EQ(reread->raster.w, 10);
    EXPECT_EQ(reread->raster.h, 20);
    EXPECT_EQ(bytesOf(reread->raster.pixels), bytesOf(upright.pixels));
}

}  // namespace
}  // namespace quorlin
