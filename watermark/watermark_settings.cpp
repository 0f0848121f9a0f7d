/*
 * Maps positions to their labels and back, and computes where a mark's top-left corner goes on a
 * photo. The functions keep no state, and the reverse lookup searches through positionLabel, so
 * each label's text is written once.
 */
#include "watermark/watermark_settings.hpp"

#include <algorithm>

namespace quorlin {

std::string_view positionLabel(Position position) noexcept {
    switch (position) {
        case Position::topLeft: return "Top left";
        case Position::topRight: return "Top right";
        case Position::bottomLeft: return "Bottom left";
        case Position::bottomRight: return "Bottom right";
        case Position::center: return "Center";
    }
    // Reached only by a value outside the enumerators; origin falls back to the center for it as
    // well.
    return "Center";
}

std::optional<Position> positionFromLabel(std::string_view text) noexcept {
    for (const Position position : allPositions) {
        if (positionLabel(position) == text) return position;
    }
    return std::nullopt;
}

std::pair<std::int64_t, std::int64_t> origin(Position position, std::int64_t width, std::int64_t height,
                                             std::int64_t markWidth, std::int64_t markHeight,
                                             std::int64_t margin) noexcept {
    // Center uses dx and dy unclamped, so it relies on the mark being no larger than the photo,
    // which markLayout ensures.
    const std::int64_t dx = width - markWidth;
    const std::int64_t dy = height - markHeight;
    const std::int64_t right = std::max<std::int64_t>(0, dx - margin);
    const std::int64_t bottom = std::max<std::int64_t>(0, dy - margin);
    // Capped by right so the left inset never passes it: width 100, mark 95 and margin 3 give dx
    // 5, right 2 and left 2.
    const std::int64_t left = std::min(right, margin);
    const std::int64_t top = std::min(bottom, margin);
    switch (position) {
        case Position::topLeft: return {left, top};
        case Position::topRight: return {right, top};
        case Position::bottomLeft: return {left, bottom};
        case Position::bottomRight: return {right, bottom};
        case Position::center: return {dx / 2, dy / 2};
    }
    return {dx / 2, dy / 2};
}

}  // namespace quorlin
