// The live preview's layout as a pure function: where the photo and the logo go.
#pragma once

#include <optional>

#include "watermark/watermark_settings.hpp"

namespace quorlin {

// A rectangle in points, from the top-left corner of the preview area.
struct PreviewRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    friend bool operator==(const PreviewRect&, const PreviewRect&) = default;
};

// Where the live preview draws the photo and the logo.
struct PreviewLayout {
    double scale = 0;          // photo points per photo pixel: min(areaH / photoH, areaW / photoW)
    PreviewRect photo;         // the photo, centred, touching two opposite edges of the area
    double margin = 0;         // 1.5 % of the displayed photo's shorter side
    PreviewRect logoBox;       // size % of the photo width by 12 % of its height, placed by position
    std::optional<PreviewRect> logo;  // the logo fitted into logoBox with its aspect ratio, centred
    // True when the box's height (12 % of the photo's) rather than its width decides the logo's
    // size: a wider setting would then draw the same logo. False without a logo.
    bool logoHeightLimited = false;
};

// The preview layout for an area of areaW x areaH points, a photo of photoW x photoH pixels and,
// when there is one, a logo of logoW x logoH pixels. Nothing is rounded. The area and the photo
// must have positive sizes; a logo with a zero side gives no logo rectangle.
PreviewLayout previewLayout(double areaW, double areaH, double photoW, double photoH, const WatermarkSettings& settings,
                            std::optional<std::pair<double, double>> logoSize);

}  // namespace quorlin
