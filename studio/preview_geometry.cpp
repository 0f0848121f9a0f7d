/*
 * Computes the preview's rectangles in two steps: the photo is fitted into the area, then the
 * logo's box is placed relative to the photo and shifted by the photo's corner.
 */
#include "studio/preview_geometry.hpp"

#include <algorithm>

namespace quorlin {

PreviewLayout previewLayout(double areaW, double areaH, double photoW, double photoH, const WatermarkSettings& settings,
                            std::optional<std::pair<double, double>> logoSize) {
    PreviewLayout layout;
    // A 4000 by 2000 photo in a 400 by 295 area gets min(0.1475, 0.1) = 0.1, so it shows as 400 by
    // 200 at (0, 47.5).
    layout.scale = std::min(areaH / photoH, areaW / photoW);
    const double dw = photoW * layout.scale;
    const double dh = photoH * layout.scale;
    layout.photo = {(areaW - dw) / 2, (areaH - dh) / 2, dw, dh};

    // The same fractions as the batch's own placement, applied to the displayed photo.
    const double boxW = settings.size / 100 * dw;
    const double boxH = 0.12 * dh;
    const double p = 0.015 * std::min(dw, dh);
    layout.margin = p;
    // Relative to the photo's corner: with that photo, size 15 and bottomRight, the box is 60 by
    // 24, the margin 3, and the offset (337, 173).
    double bx = 0;
    double by = 0;
    switch (settings.position) {
        case Position::topLeft: bx = p; by = p; break;
        case Position::topRight: bx = dw - p - boxW; by = p; break;
        case Position::bottomLeft: bx = p; by = dh - p - boxH; break;
        case Position::bottomRight: bx = dw - p - boxW; by = dh - p - boxH; break;
        case Position::center: bx = (dw - boxW) / 2; by = (dh - boxH) / 2; break;
    }
    layout.logoBox = {layout.photo.x + bx, layout.photo.y + by, boxW, boxH};

    if (logoSize && logoSize->first > 0 && logoSize->second > 0) {
        const double byWidth = boxW / logoSize->first;
        const double byHeight = boxH / logoSize->second;
        // The smaller ratio keeps both sides inside the box: a 100 by 100 logo in a 60 by 24 box
        // takes 0.24, not 0.6.
        const double fit = std::min(byWidth, byHeight);
        layout.logoHeightLimited = byHeight < byWidth;
        const double lw = logoSize->first * fit;
        const double lh = logoSize->second * fit;
        layout.logo = PreviewRect{layout.logoBox.x + (boxW - lw) / 2, layout.logoBox.y + (boxH - lh) / 2, lw, lh};
    }
    return layout;
}

}  // namespace quorlin
