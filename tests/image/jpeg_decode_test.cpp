#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_source.hpp"
#include "image/decode.hpp"
#include "support/raster_builders.hpp"
#include "support/test_images.hpp"

namespace quorlin {
namespace {

using test_support::Bytes;
using test_support::JpegColor;
using test_support::JpegOptions;
using test_support::makeJpeg;
using test_support::patternRaster;
using test_support::referenceJpegDecode;

// Decodes through the codec alone, from an exact-size copy of the bytes.
std::optional<DecodedSamples> decodeJpeg(const Bytes& jpeg, std::int64_t minimumLongSide = 0) {
    const Bytes exact(jpeg.begin(), jpeg.end());
    auto source = openJpegSource(exact, ImageLimits::ofThisProcess());
    if (source == nullptr) return std::nullopt;
    EXPECT_EQ(source->imageCount(), 1);
    return minimumLongSide > 0 ? source->decodeFirstImageReduced(minimumLongSide) : source->decodeFirstImage();
}

// The reference's RGB (or gray) samples widened to RGBA with alpha 255.
Bytes rgbaOf(const test_support::ReferenceDecode& reference) {
    Bytes out;
    out.reserve(static_cast<std::size_t>(reference.w * reference.h * 4));
    for (std::size_t i = 0; i < reference.samples.size(); i += static_cast<std::size_t>(reference.components)) {
        for (int c = 0; c < 3; ++c) out.push_back(reference.samples[i + static_cast<std::size_t>(reference.components == 3 ? c : 0)]);
        out.push_back(255);
    }
    return out;
}

Bytes bytesOf(const PixelBytes& pixels) { return Bytes(pixels.begin(), pixels.end()); }

// Where the first segment with this marker starts (its 0xFF), walking the segments after SOI by
// their lengths; the file's size when there is none before the first scan.
std::size_t segmentAt(const Bytes& jpeg, std::uint8_t marker) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == marker) return at;
        if (jpeg[at + 1] == 0xDA) break;
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    return jpeg.size();
}

Bytes inserted(Bytes jpeg, std::size_t at, const Bytes& bytes) {
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    return jpeg;
}

TEST(JpegDecode, RgbEqualsAnIndependentLibjpegDecodeAsStraightRgba) {
    struct Case {
        std::string name;
        JpegOptions options;
    };
    const std::vector<Case> cases = {
        {"4:2:0", {.subsampled = true}},
        {"4:4:4", {.subsampled = false}},
        {"progressive", {.subsampled = true, .progressive = true}},
    };
    const Raster pixels = patternRaster(37, 23);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = makeJpeg(pixels, c.options);
        const auto decoded = decodeJpeg(jpeg);
        ASSERT_TRUE(decoded.has_value());
        const SourceLayout& layout = decoded->layout;
        EXPECT_EQ(layout.width, 37);
        EXPECT_EQ(layout.height, 23);
        EXPECT_EQ(layout.bitsPerComponent, 8);
        EXPECT_EQ(layout.bitsPerPixel, 32);
        EXPECT_EQ(layout.bytesPerRow, 37 * 4);  // adopted by the Raster without a copy
        EXPECT_EQ(layout.model, ColorModel::rgb);
        EXPECT_EQ(layout.alphaInfo, AlphaInfo::last);
        EXPECT_EQ(layout.byteOrder, ByteOrder::standard);
        EXPECT_TRUE(decoded->iccProfile.empty());
        EXPECT_EQ(decoded->orientation, 1);
        EXPECT_EQ(bytesOf(decoded->samples), rgbaOf(referenceJpegDecode(jpeg)));

        const auto raster = decodeBytes(jpeg);
        ASSERT_TRUE(raster.has_value()) << raster.error().description;
        EXPECT_EQ(bytesOf(raster->raster.pixels), rgbaOf(referenceJpegDecode(jpeg)));
        EXPECT_TRUE(raster->raster.space.isSRGB());
    }
}

// A baseline photo of 4 MP and more is decoded in two parts side by side (the second part's
// decompressor skipping the rows of the first): the same samples as one plain decompressor gives,
// for every chroma layout; damaged entropy data fails in either part, and so does any truncation.
TEST(JpegDecode, ALargePhotoDecodedInTwoPartsIsOneDecompressorsDecode) {
    const Raster pixels = test_support::variedPattern(2400, 1800);
    struct Case {
        std::string name;
        JpegOptions options;
    };
    const std::vector<Case> cases = {
        {"4:2:0", {.subsampled = true}},
        {"4:4:4", {.subsampled = false}},
        {"gray", {.color = JpegColor::gray}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = makeJpeg(pixels, c.options);
        const auto decoded = decodeJpeg(jpeg);
        ASSERT_TRUE(decoded.has_value());
        const auto reference = referenceJpegDecode(jpeg);
        EXPECT_TRUE(bytesOf(decoded->samples) == (reference.components == 3 ? rgbaOf(reference) : reference.samples));
    }

    const Bytes jpeg = makeJpeg(pixels);
    for (const double at : {0.05, 0.5, 0.9}) {
        SCOPED_TRACE("damaged at " + std::to_string(at));
        Bytes damaged = jpeg;
        const auto from = static_cast<std::size_t>(static_cast<double>(jpeg.size()) * at);
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(from),
                  damaged.begin() + static_cast<std::ptrdiff_t>(from + 4000), 0);
        EXPECT_FALSE(decodeJpeg(damaged).has_value());
        EXPECT_FALSE(decodeJpeg(test_support::truncatedCopy(jpeg, from)).has_value());
    }
}

TEST(JpegDecode, ReducedDecodeTakesTheSmallestEighthScaleThatKeepsTheLongSide) {
    struct Case {
        std::int64_t w, h, minimumLongSide;
        unsigned scaleNum;
    };
    // 203 * n / 8 rounded up: 26, 51, 77, 102, 127, 153, 178, 203.
    const std::vector<Case> cases = {
        {203, 101, 1, 1},   {203, 101, 26, 1},  {203, 101, 27, 2},  {203, 101, 51, 2},   {203, 101, 52, 3},
        {203, 101, 178, 7}, {203, 101, 179, 8}, {203, 101, 203, 8}, {203, 101, 1000, 8}, {101, 203, 27, 2},
        {101, 203, 102, 4}, {101, 203, 103, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " for " + std::to_string(c.minimumLongSide));
        const Bytes jpeg = makeJpeg(patternRaster(c.w, c.h));
        const auto decoded = decodeJpeg(jpeg, c.minimumLongSide);
        ASSERT_TRUE(decoded.has_value());
        const auto reference = referenceJpegDecode(jpeg, c.scaleNum);
        EXPECT_EQ(decoded->layout.width, reference.w);
        EXPECT_EQ(decoded->layout.height, reference.h);
        EXPECT_EQ(decoded->layout.bytesPerRow, reference.w * 4);
        EXPECT_EQ(bytesOf(decoded->samples), rgbaOf(reference));
    }
}

TEST(JpegDecode, GrayscaleIsOneBytePerPixelAndBecomesSrgbEvenWithAProfile) {
    Raster gray = patternRaster(9, 5);
    for (std::size_t i = 0; i < gray.pixels.size(); ++i) gray.pixels[i] = 77;
    const Bytes jpeg = makeJpeg(gray, {.color = JpegColor::gray, .iccProfile = test_support::grayProfile()});

    const auto decoded = decodeJpeg(jpeg);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->layout.model, ColorModel::monochrome);
    EXPECT_EQ(decoded->layout.bitsPerPixel, 8);
    EXPECT_EQ(decoded->layout.bytesPerRow, 9);
    EXPECT_EQ(decoded->layout.alphaInfo, AlphaInfo::none);

    const auto image = decodeBytes(jpeg);
    ASSERT_TRUE(image.has_value()) << image.error().description;
    EXPECT_TRUE(image->raster.space.isSRGB());
    Bytes expected;
    for (int i = 0; i < 9 * 5; ++i) expected.insert(expected.end(), {77, 77, 77, 255});
    EXPECT_EQ(bytesOf(image->raster.pixels), expected);
}

TEST(JpegDecode, KeepsAnEmbeddedRgbProfileByteForByte) {
    struct Case {
        std::string name;
        Bytes profile;
    };
    const std::vector<Case> cases = {
        {"small profile in one marker", test_support::wideGamutProfile()},
        {"profile spread over three markers", test_support::wideGamutProfile(140000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = makeJpeg(patternRaster(16, 8), {.iccProfile = c.profile});
        const auto image = decodeBytes(jpeg);
        ASSERT_TRUE(image.has_value()) << image.error().description;
        EXPECT_FALSE(image->raster.space.isSRGB());
        const auto kept = image->raster.space.iccProfile();
        EXPECT_EQ(Bytes(kept.begin(), kept.end()), c.profile);
        EXPECT_EQ(bytesOf(image->raster.pixels), rgbaOf(referenceJpegDecode(jpeg)));
    }
    EXPECT_GT(test_support::wideGamutProfile(140000).size(), 2u * 65519u);
}

// Such a profile could not travel into the PNG (a PNG reader drops it), so the photo is taken
// as sRGB from the start.
TEST(JpegDecode, AProfileThatCannotDescribeRgbSamplesIsDropped) {
    const Bytes good = test_support::wideGamutProfile();
    const auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes out = good;
        std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        return out;
    };
    const std::uint32_t size = static_cast<std::uint32_t>(good.size());
    const auto be = [](std::uint32_t v, int byte) { return static_cast<std::uint8_t>(v >> (24 - 8 * byte)); };
    struct Case {
        std::string name;
        Bytes profile;
    };
    const std::vector<Case> cases = {
        {"gray profile", test_support::grayProfile()},
        {"declared size too large", patched(0, {be(size + 1, 0), be(size + 1, 1), be(size + 1, 2), be(size + 1, 3)})},
        {"no acsp signature", patched(36, {'a', 'c', 's', 'q'})},
        {"CMYK data colour space", patched(16, {'C', 'M', 'Y', 'K'})},
        {"abstract profile", patched(12, {'a', 'b', 's', 't'})},
        {"unknown connection space", patched(20, {'R', 'G', 'B', ' '})},
        {"tag count past the end", patched(128, {0, 0, 0x10, 0})},
        {"tag outside the profile", patched(128 + 4 + 4, {be(size, 0), be(size, 1), be(size, 2), be(size, 3)})},
        {"header only", Bytes(good.begin(), good.begin() + 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = makeJpeg(patternRaster(16, 8), {.iccProfile = c.profile});
        const auto image = decodeBytes(jpeg);
        ASSERT_TRUE(image.has_value()) << image.error().description;
        EXPECT_TRUE(image->raster.space.isSRGB());
    }
}

TEST(JpegDecode, CmykIsDecodedAndReportedAsCmyk) {
    const Bytes jpeg = makeJpeg(patternRaster(8, 8), {.color = JpegColor::cmyk});
    const auto decoded = decodeJpeg(jpeg);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->layout.model, ColorModel::cmyk);
    EXPECT_EQ(decoded->layout.bitsPerPixel, 32);
    const auto image = decodeBytes(jpeg);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().description, failure_text::rgbOrGrayRequired);
}

TEST(JpegDecode, ReadsTheOrientationFromTheExifMarker) {
    struct Case {
        std::string name;
        Bytes app1;
        std::int64_t orientation;
    };
    const Bytes xmp = [] {
        const std::string text = "http://ns.adobe.com/xap/1.0/";
        Bytes b(text.begin(), text.end());
        b.push_back(0);
        b.insert(b.end(), {'<', 'x', '/', '>'});
        return b;
    }();
    const std::vector<Case> cases = {
        {"little endian 6", test_support::exifWithOrientation(6), 6},
        {"big endian 8", test_support::exifWithOrientation(8, true), 8},
        {"out of range 9 kept", test_support::exifWithOrientation(9), 9},
        {"no Exif prefix is not EXIF", test_support::exifWithOrientation(6, false, false), 1},
        {"XMP only", xmp, 1},
        {"malformed EXIF", {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42}, 1},
    };
    const Raster pixels = patternRaster(12, 7);
    const Bytes untagged = referenceJpegDecode(makeJpeg(pixels)).samples;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = makeJpeg(pixels, {.exif = c.app1});
        const auto decoded = decodeJpeg(jpeg);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->orientation, c.orientation);
        EXPECT_EQ(decoded->layout.width, 12);  // never rotated here
        EXPECT_EQ(referenceJpegDecode(jpeg).samples, untagged);
    }
}

// Every cut of the file is refused: libjpeg would fill the missing part with grey and warn.
TEST(JpegDecode, EveryTruncationFails) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const Bytes jpeg = makeJpeg(patternRaster(40, 24), {.progressive = progressive});
        for (std::size_t length = 3; length < jpeg.size(); length += (length + 8 < jpeg.size() ? 5 : 1)) {
            SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(jpeg.size()));
            EXPECT_FALSE(decodeJpeg(test_support::truncatedCopy(jpeg, length)).has_value());
        }
        EXPECT_TRUE(decodeJpeg(jpeg).has_value());
    }
}

TEST(JpegDecode, CorruptEntropyDataFails) {
    constexpr std::uint8_t sos[] = {0xFF, 0xDA};
    constexpr std::uint8_t dht[] = {0xFF, 0xC4};
    const Bytes jpeg = makeJpeg(patternRaster(64, 64));
    const std::size_t sosAt = [&] {
        for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i;
        }
        return jpeg.size();
    }();
    ASSERT_LT(sosAt + 4, jpeg.size());
    const std::size_t scanStart = sosAt + 2 + (std::size_t{jpeg[sosAt + 2]} << 8 | jpeg[sosAt + 3]);
    ASSERT_LT(scanStart + 200, jpeg.size());
    struct Case {
        std::string name;
        Bytes bytes;
    };
    Bytes strayMarker = jpeg;
    strayMarker.insert(strayMarker.begin() + static_cast<std::ptrdiff_t>(scanStart + 100), {0xFF, 0xD3});
    Bytes zeroed = jpeg;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(scanStart + 20), zeroed.end() - 2, 0);
    // Scan data the decoder did not consume: it finished its blocks well before the data ran out
    // (a few bytes vanish into the bit reader's look-ahead unseen).
    const Bytes garbageAfterScan = inserted(jpeg, jpeg.size() - 2, Bytes(64, 0x12));
    const Bytes progressive = makeJpeg(patternRaster(64, 64), {.progressive = true});
    const std::size_t secondScan = [&] {
        const auto first = std::search(progressive.begin(), progressive.end(), std::begin(sos), std::end(sos));
        const auto second = std::search(first + 2, progressive.end(), std::begin(sos), std::end(sos));
        return static_cast<std::size_t>(std::find_end(progressive.begin(), second, std::begin(dht), std::end(dht)) -
                                        progressive.begin());
    }();
    ASSERT_LT(secondScan, progressive.size());
    const std::vector<Case> cases = {
        {"stray restart marker", strayMarker},
        {"entropy data zeroed", zeroed},
        {"extraneous bytes after the scan", garbageAfterScan},
        {"extraneous bytes between progressive scans", inserted(progressive, secondScan, Bytes(64, 0x12))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeJpeg(c.bytes).has_value());
        const auto image = decodeBytes(c.bytes);
        ASSERT_FALSE(image.has_value());
        EXPECT_EQ(image.error().description, failure_text::decodingFailed);
    }
}

// Bytes that start no marker between the segments before the first scan are skipped by every
// JPEG reader and touch no table or sample: the picture is the one the clean file holds. An EXIF
// block longer than its marker says is such a case; its orientation is then unreadable and 1.
TEST(JpegDecode, BytesBetweenHeaderSegmentsAreSkipped) {
    const Raster pixels = patternRaster(40, 24);
    struct Case {
        std::string name;
        Bytes clean;
        Bytes jpeg;
        std::int64_t orientation;
    };
    const Bytes baseline = makeJpeg(pixels);
    const Bytes progressive = makeJpeg(pixels, {.progressive = true});
    const Bytes tagged = makeJpeg(pixels, {.exif = test_support::exifWithOrientation(6)});
    // The EXIF marker's length cut to the "Exif" prefix and the TIFF header: the IFD that holds the
    // orientation follows the segment as stray bytes.
    Bytes shortExif = tagged;
    const std::size_t app1 = segmentAt(tagged, 0xE1);
    ASSERT_LT(app1, tagged.size());
    shortExif[app1 + 2] = 0;
    shortExif[app1 + 3] = 2 + 6 + 8;
    const std::vector<Case> cases = {
        {"bytes before the scan header", baseline,
         inserted(baseline, segmentAt(baseline, 0xDA), {0x12, 0x34, 0x56}), 1},
        {"zero padding after the JFIF segment", baseline,
         inserted(baseline, segmentAt(baseline, 0xDB), Bytes(16, 0)), 1},
        {"bytes before a progressive file's first scan", progressive,
         inserted(progressive, segmentAt(progressive, 0xDA), {0x00, 0x7F, 0x00}), 1},
        {"EXIF block longer than its marker", tagged, shortExif, 1},
        {"untouched EXIF block", tagged, tagged, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = decodeBytes(c.jpeg);
        if (!image.has_value()) {
            ADD_FAILURE() << image.error().description;
            continue;
        }
        EXPECT_EQ(image->orientation, c.orientation);
        EXPECT_EQ(bytesOf(image->raster.pixels), rgbaOf(referenceJpegDecode(c.clean)));
    }
}

// libjpeg puts the standard Huffman table in place of one that a file never defines (motion-JPEG
// frames leave them out). A table segment whose marker is damaged is skipped as stray bytes, so
// the scan would silently decode with the standard table instead of the file's own.
TEST(JpegDecode, ATableSegmentLostAmongSkippedBytesFails) {
    // A smooth picture: few coefficients a block, none near the block's end.
    Raster smooth = patternRaster(64, 64);
    for (std::int64_t y = 0; y < 64; ++y) {
        for (std::int64_t x = 0; x < 64; ++x) {
            auto* p = smooth.pixels.data() + (y * 64 + x) * 4;
            p[0] = static_cast<std::uint8_t>(60 + x * 2 + (x * y) / 40);
            p[1] = static_cast<std::uint8_t>(40 + y * 3);
            p[2] = static_cast<std::uint8_t>(128 + x - y + (x * x) / 60);
        }
    }
    const Bytes standard = makeJpeg(smooth, {.quality = 75});
    // The file's luminance AC table: the standard one with two 5-bit codes of the same coefficient
    // size exchanged (run 1 and run 2 before a 2-bit coefficient), so both tables read the same
    // bits and only the coefficients' places differ.
    Bytes own = standard;
    std::size_t table = 2;
    while (table < own.size() && !(own[table + 1] == 0xC4 && own[table + 4] == 0x10)) {
        table += 2 + (std::size_t{own[table + 2]} << 8 | own[table + 3]);
    }
    ASSERT_LT(table + 5 + 16, own.size());
    const auto values = own.begin() + static_cast<std::ptrdiff_t>(table + 5 + 16);
    const auto run1 = std::find(values, values + 162, 0x12);
    const auto run2 = std::find(values, values + 162, 0x21);
    ASSERT_EQ(run2 - run1, 1);  // neighbours among the 5-bit codes
    std::iter_swap(run1, run2);
    ASSERT_NE(referenceJpegDecode(own).samples, referenceJpegDecode(standard).samples);

    const auto intact = decodeBytes(own);
    ASSERT_TRUE(intact.has_value()) << intact.error().description;
    EXPECT_EQ(bytesOf(intact->raster.pixels), rgbaOf(referenceJpegDecode(own)));

    Bytes damaged = own;
    damaged[table] = 0x00;
    const auto image = decodeBytes(damaged);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().description, failure_text::decodingFailed);
}

// This libjpeg decodes 8-bit samples only; the frame header's precision decides what the file
// is, before the library refuses the data as corrupt.
TEST(JpegDecode, PrecisionOtherThanEightIsRefusedAsDeep) {
    const auto withFrame = [](Bytes jpeg, std::uint8_t frameMarker, std::uint8_t precision) {
        const std::size_t frame = segmentAt(jpeg, segmentAt(jpeg, 0xC0) < jpeg.size() ? 0xC0 : 0xC2);
        EXPECT_LT(frame, jpeg.size());
        jpeg[frame + 1] = frameMarker;
        jpeg[frame + 4] = precision;
        return jpeg;
    };
    const Bytes color = makeJpeg(patternRaster(37, 23));
    const Bytes gray = makeJpeg(patternRaster(37, 23), {.color = JpegColor::gray});
    const Bytes progressive = makeJpeg(patternRaster(37, 23), {.progressive = true});
    struct Case {
        std::string name;
        Bytes jpeg;
        int precision;
    };
    const std::vector<Case> cases = {
        {"12-bit extended sequential", withFrame(color, 0xC1, 12), 12},
        {"12-bit baseline marker", withFrame(color, 0xC0, 12), 12},
        {"12-bit progressive", withFrame(progressive, 0xC2, 12), 12},
        {"12-bit grayscale", withFrame(gray, 0xC1, 12), 12},
        {"16-bit lossless", withFrame(color, 0xC3, 16), 16},
        {"12-bit behind stray bytes", inserted(withFrame(color, 0xC1, 12), segmentAt(color, 0xC0), {0x00, 0x12}), 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeJpeg(c.jpeg);
        EXPECT_TRUE(decoded.has_value());
        if (decoded.has_value()) {
            EXPECT_EQ(decoded->layout.bitsPerComponent, c.precision);
            EXPECT_EQ(decoded->layout.width, 37);
            EXPECT_EQ(decoded->layout.height, 23);
        }
        const auto image = decodeBytes(c.jpeg);
        EXPECT_EQ(image.has_value() ? "a picture" : image.error().description, failure_text::only8Bit);
    }
}

// Warnings about ancillary data leave every pixel intact: an unknown JFIF revision and an ICC
// marker sequence that cannot be put together (the profile is then left out).
TEST(JpegDecode, WarningsAboutAncillaryDataDoNotFail) {
    const Raster pixels = patternRaster(16, 8);
    const auto find = [](const Bytes& bytes, std::string_view text) {
        const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
        return static_cast<std::size_t>(at - bytes.begin());
    };
    Bytes jfif2 = makeJpeg(pixels);
    const std::size_t jfif = find(jfif2, std::string_view("JFIF\0", 5));
    ASSERT_LT(jfif + 6, jfif2.size());
    jfif2[jfif + 5] = 2;  // major version
    Bytes badIcc = makeJpeg(pixels, {.iccProfile = test_support::wideGamutProfile()});
    const std::size_t icc = find(badIcc, std::string_view("ICC_PROFILE\0", 12));
    ASSERT_LT(icc + 13, badIcc.size());
    badIcc[icc + 12] = 0;  // sequence numbers start at 1
    struct Case {
        std::string name;
        Bytes jpeg;
    };
    for (const auto& c : std::vector<Case>{{"JFIF 2.01", jfif2}, {"ICC marker numbered 0", badIcc}}) {
        SCOPED_TRACE(c.name);
        const auto image = decodeBytes(c.jpeg);
        ASSERT_TRUE(image.has_value()) << image.error().description;
        EXPECT_TRUE(image->raster.space.isSRGB());
        EXPECT_EQ(bytesOf(image->raster.pixels), rgbaOf(referenceJpegDecode(makeJpeg(pixels))));
    }
}

TEST(JpegDecode, NotAJpegIsNotOpened) {
    for (const Bytes& bytes : {Bytes{}, Bytes{0xFF, 0xD8}, Bytes{0x89, 'P', 'N', 'G'}}) {
        EXPECT_EQ(openJpegSource(bytes, ImageLimits::ofThisProcess()), nullptr);
    }
    const auto header = decodeBytes(Bytes{0xFF, 0xD8, 0xFF});
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error().description, failure_text::decodingFailed);
}

}  // namespace
}  // namespace quorlin
