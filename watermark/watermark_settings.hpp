// The watermark settings: positions and their labels, the logo's origin, the placement.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quorlin {

// The five anchor positions of the logo, in menu order.
enum class Position { topLeft, topRight, bottomLeft, bottomRight, center };

inline constexpr std::array<Position, 5> allPositions{Position::topLeft, Position::topRight, Position::bottomLeft,
                                                      Position::bottomRight, Position::center};

// The display label of a position ("Top left", ...), also the name it is chosen by.
std::string_view positionLabel(Position position) noexcept;

// The position whose label is exactly `text` (case-sensitive); nothing for any other text.
std::optional<Position> positionFromLabel(std::string_view text) noexcept;

// The logo's top-left corner for a mark of markWidth x markHeight on a width x height photo:
// corners stay `margin` pixels from their two nearest edges (less when the photo has no room,
// never below 0); center ignores the margin and halves toward zero.
std::pair<std::int64_t, std::int64_t> origin(Position position, std::int64_t width, std::int64_t height,
                                             std::int64_t markWidth, std::int64_t markHeight,
                                             std::int64_t margin) noexcept;

// The user's watermark choices: anchor, width in percent of the photo width, opacity in percent.
struct WatermarkSettings {
    Position position = Position::topLeft;
    double size = 14.0;
    double opacity = 100.0;
    friend bool operator==(const WatermarkSettings&, const WatermarkSettings&) = default;
};

// The rectangle the logo covers in an output photo, in pixels from the top-left corner.
struct Placement {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};

}  // namespace quorlin
