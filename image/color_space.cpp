/*
 * Holds an optional ICC profile as shared immutable bytes, compared by content.
 */
#include "image/color_space.hpp"

#include <algorithm>

namespace quorlin {

ColorSpace ColorSpace::withIccProfile(std::vector<std::uint8_t> profile) {
    ColorSpace space;
    // An empty profile is stored as null, so it equals having none.
    if (!profile.empty()) {
        space.profile_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(profile));
    }
    return space;
}

std::span<const std::uint8_t> ColorSpace::iccProfile() const noexcept {
    if (profile_ == nullptr) return {};
    return {profile_->data(), profile_->size()};
}

bool operator==(const ColorSpace& a, const ColorSpace& b) noexcept {
    // Settles shared copies and two nulls without comparing bytes.
    if (a.profile_ == b.profile_) return true;
    if (a.profile_ == nullptr || b.profile_ == nullptr) return false;
    return std::ranges::equal(*a.profile_, *b.profile_);
}

}  // namespace quorlin
