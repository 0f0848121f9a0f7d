#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "batch/verification.hpp"
#include "image/decode.hpp"
#include "image/png/png_encoder.hpp"
#include "support/raster_builders.hpp"

namespace quorlin {
namespace {

using test_support::patched;
using test_support::patternRaster;

// The composited result as the verification takes it: a patch over the photo, here covering it
// whole so that a case may change any pixel.
PixelPatch wholePatch(const Raster& composited) { return {0, 0, composited.w, composited.h, composited.pixels}; }

void flip(Raster& raster, std::int64_t x, std::int64_t y, std::int64_t channel) {
    raster.pixels[static_cast<std::size_t>((y * raster.w + x) * 4 + channel)] ^= 0x01;
}

// The photo O is a 9 x 7 pattern and the logo covers x 3..5, y 2..4. Each case derives R
// (composited) and V (read back) from O and says what verification reports.
TEST(VerifyRasterTest, ComparesTheWholeFileAndEverythingOutsideTheLogo) {
    const Raster photo = patternRaster(9, 7);
    const Placement placement{3, 2, 3, 3};
    Raster marked = photo;
    for (std::int64_t y = 2; y < 5; ++y) {
        for (std::int64_t x = 3; x < 6; ++x) marked.pixels[static_cast<std::size_t>((y * 9 + x) * 4)] = 7;
    }

    struct Case {
        const char* name;
        std::function<void(Raster& composited, Raster& saved)> change;
        Placement placement;
        std::string_view error;  // empty: passes
    };
    const Placement all{0, 0, 9, 7};
    const Case cases[] = {
        {"exact round trip", [](Raster&, Raster&) {}, placement, ""},
        {"alpha byte inside the logo differs on reading", [](Raster&, Raster& v) { flip(v, 4, 3, 3); }, placement,
         verification_text::savedPixelsDiffer},
        {"last byte differs on reading", [](Raster&, Raster& v) { v.pixels.back() ^= 1; }, placement,
         verification_text::savedPixelsDiffer},
        {"width and height swapped, same bytes", [](Raster&, Raster& v) { std::swap(v.w, v.h); }, placement,
         verification_text::savedPixelsDiffer},
        {"one byte missing", [](Raster&, Raster& v) { v.pixels.pop_back(); }, placement,
         verification_text::savedPixelsDiffer},
        {"changed just right of the logo", [](Raster& r, Raster& v) { flip(r, 6, 3, 0); flip(v, 6, 3, 0); },
         placement, verification_text::outsideLogoChanged},
        {"changed just left of the logo", [](Raster& r, Raster& v) { flip(r, 2, 4, 2); flip(v, 2, 4, 2); },
         placement, verification_text::outsideLogoChanged},
        {"changed just below the logo", [](Raster& r, Raster& v) { flip(r, 3, 5, 1); flip(v, 3, 5, 1); },
         placement, verification_text::outsideLogoChanged},
        {"alpha changed in the first pixel", [](Raster& r, Raster& v) { flip(r, 0, 0, 3); flip(v, 0, 0, 3); },
         placement, verification_text::outsideLogoChanged},
        {"changed in the logo's last pixel", [](Raster& r, Raster& v) { flip(r, 5, 4, 0); flip(v, 5, 4, 0); },
         placement, ""},
        {"logo covers everything", [](Raster& r, Raster& v) { flip(r, 0, 0, 0); flip(v, 0, 0, 0); }, all, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Raster composited = marked;
        Raster saved = marked;
        c.change(composited, saved);
        const auto verified = verifyRaster(saved, photo, wholePatch(composited), c.placement);
        if (c.error.empty()) {
            EXPECT_TRUE(verified) << verified.error().description;
        } else {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error().description, c.error);
        }
    }
}

// The PNG the encoder writes of `raster`, in bands of `bandRows` rows.
std::vector<std::uint8_t> pngOf(const Raster& raster, std::int64_t bandRows) {
    class VectorSink final : public PngByteSink {
    public:
        std::vector<std::uint8_t> bytes;
        bool write(std::span<const std::uint8_t> more) override {
            bytes.insert(bytes.end(), more.begin(), more.end());
            return true;
        }
    };
    VectorSink sink;
    PngEncoding encoding;
    encoding.bandBytes = static_cast<std::size_t>(bandRows * raster.w * 4);
    EXPECT_TRUE(writePng(*image(raster), encoding, sink));
    return std::move(sink.bytes);
}

// The same photo, logo rectangle and patch as above, now as written files: each case writes R
// (what the file holds) and says what verifying it against the photo and the patch reports. The
// file is written in bands of 1, 2 and 3 rows (checked band by band as they are read) and in one
// band (decoded whole), and both ways must agree with the raster check.
TEST(VerifySavedFileTest, ChecksTheWrittenFileAsTheRasterCheckDoes) {
    const Raster photo = patternRaster(9, 7);
    const Placement placement{3, 2, 3, 3};
    PixelPatch patch{3, 2, 3, 3, PixelBytes(36, 7)};
    PixelPatch widerPatch{2, 2, 5, 3, PixelBytes(60, 7)};
    widerPatch.pixels[static_cast<std::size_t>((1 * 5 + 4) * 4)] = photo.pixels[(3 * 9 + 6) * 4] ^ 1;

    struct Case {
        const char* name;
        const PixelPatch& patch;
        std::function<Raster(Raster)> written;
        std::string_view error;  // empty: passes
    };
    const auto same = [](Raster r) { return r; };
    const Case cases[] = {
        {"exact round trip", patch, same, ""},
        {"one byte inside the logo differs", patch, [](Raster r) { flip(r, 4, 3, 3); return r; },
         verification_text::savedPixelsDiffer},
        {"first byte differs", patch, [](Raster r) { flip(r, 0, 0, 0); return r; },
         verification_text::savedPixelsDiffer},
        {"a byte of the second row differs (the end of a band of two)", patch,
         [](Raster r) { flip(r, 8, 1, 1); return r; }, verification_text::savedPixelsDiffer},
        {"last byte differs", patch, [](Raster r) { r.pixels.back() ^= 1; return r; },
         verification_text::savedPixelsDiffer},
        {"width and height swapped, same bytes", patch, [](Raster r) { std::swap(r.w, r.h); return r; },
         verification_text::savedPixelsDiffer},
        {"the patch changes a pixel right of the logo", widerPatch, same, verification_text::outsideLogoChanged},
    };
    for (const auto& c : cases) {
        for (const std::int64_t bandRows : {1, 2, 3, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", bands of " + std::to_string(bandRows) + " rows");
            const auto file = pngOf(c.written(patched(photo, c.patch)), bandRows);
            const auto verified = verifySavedFile(file, photo, c.patch, placement, ImageLimits::ofThisProcess());
            if (c.error.empty()) {
                EXPECT_TRUE(verified) << verified.error().description;
            } else {
                ASSERT_FALSE(verified);
                EXPECT_EQ(verified.error().description, c.error);
            }
        }
    }
}

TEST(VerifySavedFileTest, AFileThatCannotBeReadFailsAsTheReaderSays) {
    const Raster photo = patternRaster(9, 7);
    const PixelPatch patch{3, 2, 3, 3, PixelBytes(36, 7)};
    auto file = pngOf(patched(photo, patch), 2);
    file[file.size() - 20] ^= 1;  // the last band's data, under its chunk's CRC
    const auto reader = decodeBytes(file);
    ASSERT_FALSE(reader);
    const auto verified = verifySavedFile(file, photo, patch, Placement{3, 2, 3, 3}, ImageLimits::ofThisProcess());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().description, reader.error().description);

    const std::vector<std::uint8_t> notAnImage{'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'};
    const auto unreadable =
        verifySavedFile(notAnImage, photo, patch, Placement{3, 2, 3, 3}, ImageLimits::ofThisProcess());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().description, failure_text::unreadableImage);
}

}  // namespace
}  // namespace quorlin
