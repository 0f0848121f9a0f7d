/*
 * Gives decoder tests a copy of an image's pixel bytes and a round-trip check that decodes a file,
 * saves the result as a PNG in a temporary folder, decodes that and compares the two.
 */
#include "support/decode_checks.hpp"

#include <gtest/gtest.h>

#include "support/png_file.hpp"
#include "support/test_images.hpp"
#include "support/decode_file.hpp"

namespace quorlin::test_support {

std::vector<std::uint8_t> pixelsOf(const DecodedImage& image) {
    return {image.raster.pixels.begin(), image.raster.pixels.end()};
}

void expectSurvivesPng(const std::vector<std::uint8_t>& file) {
    const auto first = decodeBytes(file);
    ASSERT_TRUE(first.has_value()) << first.error().description;
    std::expected<DecodedImage, Failure> second = std::unexpected(Failure("not saved"));
    std::expected<void, Failure> saved;
    {
        // The PNG is decoded inside the folder's scope, and the assertions below need only the two
        // results kept outside it.
        const TempDir folder;
        const auto png = folder / "photo.png";
        saved = savePng(first->raster, png);
        if (saved.has_value()) second = decodeFile(png);
    }
    ASSERT_TRUE(saved.has_value()) << saved.error().description;
    ASSERT_TRUE(second.has_value()) << second.error().description;
    EXPECT_EQ(second->raster.w, first->raster.w);
    EXPECT_EQ(second->raster.h, first->raster.h);
    EXPECT_TRUE(second->raster.pixels == first->raster.pixels);
    EXPECT_TRUE(second->raster.space == first->raster.space);
}

}  // namespace quorlin::test_support
