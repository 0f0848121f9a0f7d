/*
 * Checks the label mapping, the default settings, the corner arithmetic and the equality of
 * placements as plain value computations, without loading or blending pixels. The label and origin
 * tests walk tables of literal inputs and results, and trace the current row so that a failure
 * names its case. The tests share no state, so they can run in any order.
 */
#include "watermark/watermark_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quorlin {
namespace {

TEST(Position, LabelsInMenuOrder) {
    const std::pair<Position, std::string_view> expected[] = {
        {Position::topLeft, "Top left"},       {Position::topRight, "Top right"}, {Position::bottomLeft, "Bottom left"},
        {Position::bottomRight, "Bottom right"}, {Position::center, "Center"},
    };
    // Must stop the test on a mismatch: the loop is bounded by allPositions but also indexes
    // expected, so a position added without a row here would read past the table.
    ASSERT_EQ(allPositions.size(), std::size(expected));
    for (std::size_t i = 0; i < allPositions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(allPositions[i], expected[i].first);
        EXPECT_EQ(positionLabel(allPositions[i]), expected[i].second);
        // Closes the round trip. The lookup returns the first match, so two positions sharing a
        // label would fail here for the later one.
        EXPECT_EQ(positionFromLabel(expected[i].second), expected[i].first);
    }
}

TEST(Position, FromTextNeedsAnExactLabel) {
    // The explicit length 7 keeps the NUL after Center inside the string. Built from the literal
    // alone, the string would end before it and be a valid label.
    const std::string near[] = {"top left", "Top Left", "TOP LEFT", "Top left ", " Top left", "Top  left", "Topleft",
                                "",         "center",   "Centre",   "Bottom right\n", std::string("Center\0", 7)};
    for (const auto& text : near) {
        SCOPED_TRACE(text);
        EXPECT_EQ(positionFromLabel(text), std::nullopt);
    }
}

TEST(WatermarkSettings, Defaults) {
    const WatermarkSettings settings;
    EXPECT_EQ(settings.position, Position::topLeft);
    EXPECT_EQ(settings.size, 14.0);
    EXPECT_EQ(settings.opacity, 100.0);
    // The outer parentheses stop the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(settings, (WatermarkSettings{Position::topLeft, 14.0, 100.0}));
}

TEST(Origin, Examples) {
    struct Case {
        Position position;
        std::int64_t width, height, markWidth, markHeight, margin;
        std::int64_t x, y;
    };
    // In the 1000 x 800 rows, right is 1000 - 140 - 12 = 848 and bottom is 800 - 70 - 12 = 718,
    // while center is 860 / 2 = 430 and 730 / 2 = 365.
    const Case cases[] = {
        // An ordinary landscape photo: every corner keeps the margin.
        {Position::topLeft, 1000, 800, 140, 70, 12, 12, 12},
        {Position::topRight, 1000, 800, 140, 70, 12, 848, 12},
        {Position::bottomLeft, 1000, 800, 140, 70, 12, 12, 718},
        {Position::bottomRight, 1000, 800, 140, 70, 12, 848, 718},
        {Position::center, 1000, 800, 140, 70, 12, 430, 365},
        // No room for a margin on both sides: the near inset shrinks to what is left.
        {Position::topLeft, 100, 100, 95, 10, 3, 2, 3},
        {Position::topRight, 100, 100, 95, 10, 3, 2, 3},
        {Position::bottomLeft, 100, 100, 95, 10, 3, 2, 87},
        // A logo as wide as the photo sits at x = 0 whatever the position.
        {Position::topLeft, 300, 200, 300, 20, 5, 0, 5},
        {Position::topRight, 300, 200, 300, 20, 5, 0, 5},
        {Position::bottomLeft, 300, 200, 300, 20, 5, 0, 175},
        {Position::bottomRight, 300, 200, 300, 20, 5, 0, 175},
        {Position::center, 300, 200, 300, 20, 5, 0, 90},
        // Center halves toward zero and ignores the margin.
        {Position::center, 17, 20, 10, 11, 4, 3, 4},
        {Position::center, 10, 10, 10, 10, 3, 0, 0},
        // A logo as large as the photo: never below 0.
        {Position::bottomRight, 10, 10, 10, 10, 3, 0, 0},
        {Position::topLeft, 1, 1, 1, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(positionLabel(c.position)) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto [x, y] = origin(c.position, c.width, c.height, c.markWidth, c.markHeight, c.margin);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(Placement, IsAPlainValue) {
    const Placement a{3395, 2675, 560, 280};
    EXPECT_EQ(a, (Placement{3395, 2675, 560, 280}));
    // Differs in h alone, so equality has to compare the last field too.
    EXPECT_NE(a, (Placement{3395, 2675, 560, 281}));
}

}  // namespace
}  // namespace quorlin
