/*
 * Checks how previewLayout fits a photo and a logo into a preview area, against numbers worked out
 * by hand. Each test passes the area, the photo's size, the watermark settings and an optional
 * logo size, then compares the returned rectangles with expected values or with each other. The
 * tighter side of the area sets the photo's scale; margin and logo box follow from the displayed
 * photo, and the logo is fitted into that box. The tests share no state and need no order.
 */
#include "studio/preview_geometry.hpp"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

constexpr double tolerance = 0.001;

void expectRect(const PreviewRect& actual, double x, double y, double w, double h) {
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
    EXPECT_NEAR(actual.w, w, tolerance);
    EXPECT_NEAR(actual.h, h, tolerance);
}

TEST(PreviewGeometry, LandscapePhotoFitsByHeightWithLogoFittedInItsBox) {
    const PreviewLayout layout =
        previewLayout(660, 295, 1000, 667, {Position::bottomRight, 14, 100}, std::pair{400.0, 200.0});
    EXPECT_NEAR(layout.scale, 295.0 / 667.0, 1e-12);
    EXPECT_NEAR(layout.scale, 0.44228, 0.00001);
    const double dw = 1000 * 295.0 / 667.0;  // 442.28
    expectRect(layout.photo, (660 - dw) / 2, 0, dw, 295);
    // 1.5 % of the displayed photo's shorter side: 0.015 x 295 = 4.425.
    EXPECT_NEAR(layout.margin, 4.425, 1e-9);
    const double boxW = 0.14 * dw;  // 61.92
    EXPECT_NEAR(boxW, 61.92, 0.001);
    // The box ends one margin inside the photo's right and bottom edges, so margin and box size
    // are both taken off the far edge. Its height is 0.12 x 295 = 35.4.
    expectRect(layout.logoBox, layout.photo.x + dw - 4.425 - boxW, 295 - 4.425 - 35.4, boxW, 35.4);
    ASSERT_TRUE(layout.logo.has_value());
    // 400 x 200 scaled by 61.92 / 400: touches the box's left and right, centred vertically.
    const double lh = 200 * boxW / 400;  // 30.96
    expectRect(*layout.logo, layout.logoBox.x, layout.logoBox.y + (35.4 - lh) / 2, boxW, lh);
}

TEST(PreviewGeometry, PortraitPhotoFitsByHeight) {
    const PreviewLayout layout = previewLayout(660, 295, 667, 1000, {Position::bottomRight, 14, 100}, std::nullopt);
    // 295 / 1000 is less than 660 / 667, so the height decides and the width becomes 667 x 0.295 =
    // 196.765.
    EXPECT_NEAR(layout.scale, 0.295, 1e-12);
    expectRect(layout.photo, (660 - 196.765) / 2, 0, 196.765, 295);
    EXPECT_NEAR(layout.logoBox.w, 27.5471, 0.0001);
    EXPECT_NEAR(layout.logoBox.h, 35.4, 1e-9);
    // The width is now the shorter side, so the margin is 0.015 x 196.765.
    EXPECT_NEAR(layout.margin, 2.951475, 1e-9);
    EXPECT_FALSE(layout.logo.has_value());
}

TEST(PreviewGeometry, WidePhotoFitsByWidthAndIsCentredVertically) {
    const PreviewLayout layout = previewLayout(660, 295, 2000, 500, {Position::topLeft, 10, 50}, std::nullopt);
    // 660 / 2000 = 0.33 is less than 295 / 500 = 0.59. The height becomes 165, and the 130 left
    // over is split into 65 above and below.
    EXPECT_NEAR(layout.scale, 0.33, 1e-12);
    expectRect(layout.photo, 0, (295 - 165) / 2.0, 660, 165);
}

TEST(PreviewGeometry, EveryPositionPlacesTheBoxByTheMargin) {
    // Photo 1000 x 667 in 660 x 295: displayed 442.28 x 295 at x0, margin 4.425, box 61.92 x 35.4.
    const double dw = 1000 * 295.0 / 667.0;
    const double x0 = (660 - dw) / 2;
    const double p = 4.425;
    const double bw = 0.14 * dw;
    const double bh = 35.4;
    struct Case {
        Position position;
        double x;
        double y;
    };
    // Corner positions move the box one margin in from two photo edges; the centre position uses
    // no margin.
    const Case cases[] = {
        {Position::topLeft, x0 + p, p},
        {Position::topRight, x0 + dw - p - bw, p},
        {Position::bottomLeft, x0 + p, 295 - p - bh},
        {Position::bottomRight, x0 + dw - p - bw, 295 - p - bh},
        {Position::center, x0 + (dw - bw) / 2, (295 - bh) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(positionLabel(c.position)));
        const PreviewLayout layout = previewLayout(660, 295, 1000, 667, {c.position, 14, 100}, std::nullopt);
        expectRect(layout.logoBox, c.x, c.y, bw, bh);
    }
}

TEST(PreviewGeometry, TallLogoTouchesTheBoxTopAndBottom) {
    const PreviewLayout layout = previewLayout(660, 295, 1000, 667, {Position::center, 35, 10}, std::pair{100.0, 400.0});
    ASSERT_TRUE(layout.logo.has_value());
    // The box is about 154.8 x 35.4. A 1:4 logo reaches its top and bottom first, so it is 35.4
    // high and 8.85 wide.
    EXPECT_NEAR(layout.logo->h, layout.logoBox.h, 1e-9);
    EXPECT_NEAR(layout.logo->w, layout.logoBox.h / 4, 1e-9);
    EXPECT_NEAR(layout.logo->x + layout.logo->w / 2, layout.logoBox.x + layout.logoBox.w / 2, 1e-9);
}

// The box is size % of the photo's width by 12 % of its height; the logo fills it by whichever of
// the two is tighter for its aspect. Only the height's limit is flagged.
TEST(PreviewGeometry, FlagsALogoWhoseSizeTheHeightLimitDecides) {
    struct Case {
        const char* name;
        double photoW;
        double photoH;
        double size;
        std::optional<std::pair<double, double>> logo;
        bool heightLimited;
    };
    // The flag is expected when the box is wider in aspect than the logo. At 20 % of a 1500 x 1000
    // photo the box is 300 x 120, or 2.5:1, so a 2:1 logo meets the height first; at 14 % it is
    // 210 x 120 and the width decides.
    const Case cases[] = {
        {"2:1 logo, 3:2 photo, 14 %: box 1.75:1", 1500, 1000, 14, std::pair{400.0, 200.0}, false},
        {"2:1 logo, 3:2 photo, 20 %: box 2.5:1", 1500, 1000, 20, std::pair{400.0, 200.0}, true},
        {"2:1 logo, 3:2 photo, 35 %", 1500, 1000, 35, std::pair{400.0, 200.0}, true},
        {"square logo, 3:2 photo, 5 %: box 0.625:1", 1500, 1000, 5, std::pair{300.0, 300.0}, false},
        {"square logo, 3:2 photo, 10 %: box 1.25:1", 1500, 1000, 10, std::pair{300.0, 300.0}, true},
        {"2:1 logo, 2:3 photo, 35 %: box 1.94:1", 1000, 1500, 35, std::pair{400.0, 200.0}, false},
        {"4:1 logo, 3:2 photo, 35 %: box 4.375:1", 1500, 1000, 35, std::pair{800.0, 200.0}, true},
        {"no logo", 1500, 1000, 35, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The area does not matter: the displayed photo keeps the photo's aspect.
        for (const auto& [areaW, areaH] : {std::pair{660.0, 295.0}, std::pair{300.0, 295.0}}) {
            // A 1500 x 1000 photo is bound by height in the first area (scale 0.295) and by width
            // in the second (0.2), so both ways of fitting are covered.
            const PreviewLayout layout =
                previewLayout(areaW, areaH, c.photoW, c.photoH, {Position::bottomRight, c.size, 100}, c.logo);
            EXPECT_EQ(layout.logoHeightLimited, c.heightLimited);
            if (layout.logo) {
                EXPECT_NEAR(c.heightLimited ? layout.logo->h : layout.logo->w,
                            c.heightLimited ? layout.logoBox.h : layout.logoBox.w, 1e-9);
            }
        }
    }
}

}  // namespace
}  // namespace quorlin
