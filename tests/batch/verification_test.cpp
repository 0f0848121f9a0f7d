#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "batch/verification.hpp"
#include "support/raster_builders.hpp"

namespace quorlin {
namespace {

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

TEST(VerifySavedFileTest, ReadsTheFileOnceAndReturnsWhatItRead) {
    const Raster photo = patternRaster(4, 3);
    int reads = 0;
    const std::array<std::uint8_t, 3> written{1, 2, 3};
    const ReopenFile reopen = [&](std::span<const std::uint8_t> file) -> std::expected<DecodedImage, Failure> {
        ++reads;
        EXPECT_EQ(file.data(), written.data());
        EXPECT_EQ(file.size(), written.size());
        return DecodedImage{photo, 6};
    };
    const auto verified = verifySavedFile(written, photo, wholePatch(photo), Placement{0, 0, 1, 1}, reopen);
    ASSERT_TRUE(verified);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(test_support::bytesOf(*verified), test_support::bytesOf(photo));

    const ReopenFile unreadable = [](std::span<const std::uint8_t>) -> std::expected<DecodedImage, Failure> {
        return std::unexpected(Failure("Unreadable image"));
    };
    const auto failed = verifySavedFile(written, photo, wholePatch(photo), Placement{}, unreadable);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description, "Unreadable image");
}

}  // namespace
}  // namespace quorlin
