// ColorSpace: the named sRGB space or the exact ICC profile bytes of a file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quorlin {

// A shared, immutable colour-space handle: either the named sRGB space or an RGB space that
// carries the exact ICC profile bytes of the file it came from. Copies share the profile.
class ColorSpace {
public:
    // The named sRGB space.
    static ColorSpace sRGB() { return ColorSpace{}; }
    // An RGB space carrying these profile bytes. An empty profile gives sRGB.
    static ColorSpace withIccProfile(std::vector<std::uint8_t> profile);

    // True for the named sRGB space (not for a space whose profile happens to describe sRGB).
    bool isSRGB() const noexcept { return profile_ == nullptr; }
    // The profile bytes; empty for the named sRGB space.
    std::span<const std::uint8_t> iccProfile() const noexcept;

    // Two spaces are equal when both are the named sRGB space or both hold identical profile bytes.
    friend bool operator==(const ColorSpace& a, const ColorSpace& b) noexcept;

private:
    ColorSpace() = default;
    std::shared_ptr<const std::vector<std::uint8_t>> profile_;
};

}  // namespace quorlin
