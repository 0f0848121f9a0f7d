#pragma once

// A Display P3 ICC profile made with lcms2, and an independent model of the P3 <-> sRGB
// conversion (textbook matrices from the primaries, the sRGB transfer curve) to check
// conversions against.

#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "image/handle.hpp"

namespace quorlin::test_support {

namespace display_p3_detail {
using Matrix = std::array<std::array<double, 3>, 3>;
using Vector = std::array<double, 3>;

inline Matrix inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    }
    return r;
}

inline Vector times(const Matrix& m, const Vector& v) {
    Vector r{};
    for (std::size_t i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

// Linear RGB to XYZ for primaries (x, y) and a D65 white.
inline Matrix rgbToXyz(const double (&xy)[3][2]) {
    Matrix primaries{};
    for (std::size_t c = 0; c < 3; ++c) {
        primaries[0][c] = xy[c][0] / xy[c][1];
        primaries[1][c] = 1.0;
        primaries[2][c] = (1.0 - xy[c][0] - xy[c][1]) / xy[c][1];
    }
    const Vector white{0.3127 / 0.3290, 1.0, (1.0 - 0.3127 - 0.3290) / 0.3290};
    const Vector s = times(inverse(primaries), white);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) primaries[r][c] *= s[c];
    return primaries;
}

inline double decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
inline double encode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

constexpr double p3Primaries[3][2] = {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};
constexpr double srgbPrimaries[3][2] = {{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}};

inline Vector convert(const std::array<std::uint8_t, 3>& rgb, const double (&from)[3][2], const double (&to)[3][2]) {
    const Vector linear{decode(rgb[0] / 255.0), decode(rgb[1] / 255.0), decode(rgb[2] / 255.0)};
    const Vector out = times(inverse(rgbToXyz(to)), times(rgbToXyz(from), linear));
    return {encode(out[0]) * 255.0, encode(out[1]) * 255.0, encode(out[2]) * 255.0};
}
}  // namespace display_p3_detail

// The bytes of a Display P3 profile: P3 primaries, D65 white, the sRGB tone curve.
inline std::vector<std::uint8_t> displayP3Profile() {
    using namespace display_p3_detail;
    const std::unique_ptr<std::remove_pointer_t<cmsContext>, Deleter<cmsDeleteContext>> context(
        cmsCreateContext(nullptr, nullptr));
    const double srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const std::unique_ptr<cmsToneCurve, Deleter<cmsFreeToneCurve>> curve(
        cmsBuildParametricToneCurve(context.get(), 4, srgbCurve));
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const std::unique_ptr<void, Deleter<cmsCloseProfile>> profile(
        cmsCreateRGBProfileTHR(context.get(), &white, &primaries, curves));
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size)) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
    return bytes;
}

// The exact (unrounded, unclipped) sRGB value of a P3 colour, in 0..255 units.
inline std::array<double, 3> p3ToSrgb(const std::array<std::uint8_t, 3>& p3) {
    return display_p3_detail::convert(p3, display_p3_detail::p3Primaries, display_p3_detail::srgbPrimaries);
}

// The exact P3 value of an sRGB colour, in 0..255 units (always inside 0..255: P3 holds sRGB).
inline std::array<double, 3> srgbToP3(const std::array<std::uint8_t, 3>& srgb) {
    return display_p3_detail::convert(srgb, display_p3_detail::srgbPrimaries, display_p3_detail::p3Primaries);
}

}  // namespace quorlin::test_support
