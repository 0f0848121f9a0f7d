/*
 * Checks in-place colour conversion of RGBA bytes between sRGB and ICC-described spaces. The
 * helpers build the inputs: a gray profile serialized to memory through lcms2, and reproducible
 * random pixels. Each test converts a copy and compares it with bytes kept from before, with an
 * independent matrix model, or with a single-threaded result. Between them the tests cover equal
 * spaces, accuracy in both directions, profiles that must be refused, and simultaneous calls.
 */
#include "image/color_transform.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/handle.hpp"
#include "watermark/display_p3.hpp"

namespace quorlin {
namespace {

using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, Deleter<cmsDeleteContext>>;
using Profile = std::unique_ptr<void, Deleter<cmsCloseProfile>>;

// Serializes in two passes: with a null buffer lcms2 only reports the size needed, and the second
// call fills a vector of that size. A failure in either pass gives an empty vector.
std::vector<std::uint8_t> saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size)) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
    return bytes;
}

// Declaration order matters: locals are destroyed in reverse, so the profile and curve are
// released before the context they were created in.
std::vector<std::uint8_t> grayProfile() {
    const Context context(cmsCreateContext(nullptr, nullptr));
    const std::unique_ptr<cmsToneCurve, Deleter<cmsFreeToneCurve>> curve(cmsBuildGamma(context.get(), 2.2));
    const Profile profile(cmsCreateGrayProfileTHR(context.get(), cmsD50_xyY(), curve.get()));
    return saved(profile.get());
}

// `count` is in pixels, so 64 gives 256 bytes. The engine's sequence is fixed by the standard, so
// a seed gives the same pixels on every run; alpha is random too.
std::vector<std::uint8_t> randomPixels(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint8_t> pixels(count * 4);
    for (auto& b : pixels) b = static_cast<std::uint8_t>(random());
    return pixels;
}

TEST(ConvertColors, EqualSpacesLeaveBytesAlone) {
    const auto p3Bytes = test_support::displayP3Profile();
    ASSERT_FALSE(p3Bytes.empty());
    const std::pair<ColorSpace, ColorSpace> pairs[] = {
        {ColorSpace::sRGB(), ColorSpace::sRGB()},
        {ColorSpace::withIccProfile(p3Bytes), ColorSpace::withIccProfile(p3Bytes)},
        // Equal bytes count as equal even when unreadable: nothing is parsed.
        {ColorSpace::withIccProfile({1, 2, 3}), ColorSpace::withIccProfile({1, 2, 3})},
    };
    for (const auto& [from, to] : pairs) {
        auto pixels = randomPixels(64, 3);
        const auto before = pixels;
        EXPECT_TRUE(convertColors(pixels, from, to));
        EXPECT_EQ(pixels, before);
    }
}

TEST(ConvertColors, MatchesTheMatrixModelAndKeepsAlpha) {
    // Against the textbook conversion (primaries -> matrices, sRGB transfer curve), both ways.
    // Exact arithmetic would round to within 0.5 of the model; lcms2's 8-bit path interpolates
    // in 16-bit tables and adapts both D65 whites to its D50 connection space and back, which
    // may add up to one more level: 1.5 in all.
    const ColorSpace p3 = ColorSpace::withIccProfile(test_support::displayP3Profile());
    const auto before = randomPixels(4096, 8);
    struct Direction {
        std::string name;
        ColorSpace from, to;
        // Returns unrounded doubles, which may lie outside 0 to 255.
        std::array<double, 3> (*model)(const std::array<std::uint8_t, 3>&);
    };
    const Direction directions[] = {{"sRGB to P3", ColorSpace::sRGB(), p3, test_support::srgbToP3},
                                    {"P3 to sRGB", p3, ColorSpace::sRGB(), test_support::p3ToSrgb}};
    for (const auto& d : directions) {
        SCOPED_TRACE(d.name);
        auto pixels = before;
        ASSERT_TRUE(convertColors(pixels, d.from, d.to));
        std::size_t compared = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            ASSERT_EQ(pixels[i + 3], before[i + 3]);
            const auto expected = d.model({before[i], before[i + 1], before[i + 2]});
            // P3 colours outside sRGB are clipped by the engine; the model does not clip.
            if (std::ranges::any_of(expected, [](double e) { return e < 0.0 || e > 255.0; })) continue;
            ++compared;
            for (std::size_t c = 0; c < 3; ++c) {
                // For an expected value of 100.4 the bytes 99, 100 and 101 pass; 98 and 102 do
                // not.
                ASSERT_NEAR(pixels[i + c], expected[c], 1.5) << "pixel " << i / 4 << " channel " << c;
            }
        }
        // Guards against a hollow pass: if the range check skipped nearly every pixel, the loop
        // would have compared almost nothing.
        EXPECT_GT(compared, 1000u);
    }
}

TEST(ConvertColors, UnusableProfilesFailAndLeavePixelsUnchanged) {
    const ColorSpace gray = ColorSpace::withIccProfile(grayProfile());
    const ColorSpace garbage = ColorSpace::withIccProfile({0, 0, 0, 128, 'a', 'c', 's', 'p'});
    const ColorSpace p3 = ColorSpace::withIccProfile(test_support::displayP3Profile());
    EXPECT_TRUE(isConvertibleColorSpace(ColorSpace::sRGB()));
    EXPECT_TRUE(isConvertibleColorSpace(p3));
    EXPECT_FALSE(isConvertibleColorSpace(gray));
    EXPECT_FALSE(isConvertibleColorSpace(garbage));
    // Each unusable profile appears once as source and once as destination, paired with a
    // convertible space, so the refusal can only come from the bad side.
    const std::pair<ColorSpace, ColorSpace> pairs[] = {
        {garbage, ColorSpace::sRGB()}, {ColorSpace::sRGB(), garbage}, {gray, p3}, {p3, gray}};
    for (const auto& [from, to] : pairs) {
        auto pixels = randomPixels(16, 4);
        const auto before = pixels;
        EXPECT_FALSE(convertColors(pixels, from, to));
        EXPECT_EQ(pixels, before);
    }
}

TEST(ConvertColors, ConcurrentCallsAgree) {
    // Each call owns its lcms2 context, profiles and transform; threads converting at once give
    // the same bytes as one thread alone.
    const ColorSpace p3 = ColorSpace::withIccProfile(test_support::displayP3Profile());
    const auto input = randomPixels(2048, 21);
    auto expected = input;
    ASSERT_TRUE(convertColors(expected, p3, ColorSpace::sRGB()));
    std::vector<std::vector<std::uint8_t>> results(4, input);
    // Counts successes per thread. Separate ints can be written concurrently, whereas neighbouring
    // `std::vector<bool>` elements may share storage and would race.
    std::vector<int> ok(results.size(), 0);
    {
        // The jthreads join when this vector leaves the inner scope, so the checks below read `ok`
        // and `results` after all writes are done.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < results.size(); ++t) {
            // `t` is captured by value because the loop goes on changing it; everything else
            // outlives the threads and is shared by reference.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) {
                    // Conversion overwrites its argument, so every round needs a fresh copy of the
                    // input.
                    auto pixels = input;
                    ok[t] += convertColors(pixels, p3, ColorSpace::sRGB()) ? 1 : 0;
                    results[t] = pixels;
                }
            });
        }
    }
    for (std::size_t t = 0; t < results.size(); ++t) {
        EXPECT_EQ(ok[t], 5);
        EXPECT_EQ(results[t], expected);
    }
}

}  // namespace
}  // namespace quorlin
