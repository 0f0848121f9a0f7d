// Compositing a logo onto a 24-megapixel photo, and the logo preparation steps on their own.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "image/decode.hpp"
#include "image/premultiply.hpp"
#include "image/resample.hpp"
#include "tests/support/whole_watermark.hpp"
#include "watermark/logo.hpp"
#include "support/decode_file.hpp"

namespace {

using namespace quorlin;
using test_support::decodeFile;

// Fills a tightly packed raster, 4 bytes per pixel, with a pattern that depends on the coordinates
// alone, so each run measures the same pixels. The colours are not premultiplied: callers that
// need that do it themselves.
Raster syntheticRaster(std::int64_t w, std::int64_t h, bool withAlpha) {
    Raster raster{w, h, PixelBytes(static_cast<std::size_t>(w * h * 4)), ColorSpace::sRGB()};
    for (std::int64_t y = 0; y < h; ++y) {
        std::uint8_t* p = raster.pixels.data() + y * w * 4;
        for (std::int64_t x = 0; x < w; ++x, p += 4) {
            // The casts keep the low 8 bits, so the pattern repeats every 256 pixels: x = 300
            // gives 44.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            // A soft disc on a transparent canvas, like a typical logo.
            const double dx = static_cast<double>(x - w / 2) / static_cast<double>(w / 2);
            const double dy = static_cast<double>(y - h / 2) / static_cast<double>(h / 2);
            // The squared distance from the centre, scaled so that it is 1 where the ellipse meets
            // the middle of each edge.
            const double r = dx * dx + dy * dy;
            // The factor 1275 is 255 / 0.2, which makes the rim fade without a step: r = 0.8 gives
            // 255, r = 0.9 gives 127 and r = 1 gives 0.
            p[3] = !withAlpha ? 255 : r < 0.8 ? 255 : r < 1.0 ? static_cast<std::uint8_t>((1.0 - r) * 1275.0) : 0;
        }
    }
    return raster;
}

struct BenchLogo {
    Raster raster;
    std::string origin;
};

// The shared sample logo, cropped, when it decodes; otherwise a synthetic 500 x 250 one.
const BenchLogo& benchLogo() {
    // Built on the first call, which the benchmarks make ahead of their timed loops. A failed
    // decode and a failed crop both lead to the synthetic logo, and `origin` tells in the label
    // which one was measured.
    static const BenchLogo logo = [] {
        if (auto decoded = decodeFile(std::filesystem::path(QUORLIN_PHOTOS) / "logo.png")) {
            if (auto cropped = cropLogo(decoded->raster)) return BenchLogo{std::move(*cropped), "logo.png"};
        }
        return BenchLogo{syntheticRaster(500, 250, true), "synthetic"};
    }();
    return logo;
}

// 6000 x 4000 x 4 = 96,000,000 bytes, made once and shared; a benchmark that changes the photo
// must take its own copy.
const Raster& benchPhoto() {
    static const Raster photo = syntheticRaster(6000, 4000, false);
    return photo;
}

void watermark24Mp(benchmark::State& state) {
    const Raster& photo = benchPhoto();
    const Raster& logo = benchLogo().raster;
    const WatermarkSettings settings{Position::bottomRight, 14.0, 80.0};
    for (auto _ : state) {
        auto result = watermark(photo, logo, settings);
        benchmark::DoNotOptimize(result);
    }
    // The mark's size is worked out again after the loop, for the label only.
    const auto placement = markLayout(photo.w, photo.h, logo.w, logo.h, settings).placement;
    state.SetLabel(benchLogo().origin + " " + std::to_string(logo.w) + "x" + std::to_string(logo.h) + " -> " +
                   std::to_string(placement.w) + "x" + std::to_string(placement.h));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(photo.pixels.size()));
}
BENCHMARK(watermark24Mp)->Unit(benchmark::kMillisecond);

// The photo's own buffer reused: what is left without the 96 MB copy.
void watermark24MpInPlace(benchmark::State& state) {
    const Raster& logo = benchLogo().raster;
    const WatermarkSettings settings{Position::bottomRight, 14.0, 80.0};
    // This copy is made before the loop, so it is not timed.
    Raster photo = benchPhoto();
    for (auto _ : state) {
        auto result = watermark(std::move(photo), logo, settings);
        benchmark::DoNotOptimize(result);
        // `photo` was moved from, so the buffer must come back before the next iteration. The
        // marks therefore pile up on one another, while the size of the work stays the same.
        photo = std::move(result->raster);
    }
}
BENCHMARK(watermark24MpInPlace)->Unit(benchmark::kMillisecond);

// The copy alone, allocation and release included, to set against the difference between the two
// benchmarks above.
void copy24Mp(benchmark::State& state) {
    const Raster& photo = benchPhoto();
    for (auto _ : state) {
        Raster copy = photo;
        benchmark::DoNotOptimize(copy.pixels.data());
    }
}
BENCHMARK(copy24Mp)->Unit(benchmark::kMillisecond);

void resizedLogoTo(benchmark::State& state) {
    const Raster& logo = benchLogo().raster;
    for (auto _ : state) {
        auto mark = resizedLogo(logo, state.range(0), state.range(1), ColorSpace::sRGB());
        benchmark::DoNotOptimize(mark);
    }
}
// 840 is 14 percent of the 6000-pixel photo width, as in watermark24Mp, and 420 keeps the 2:1
// shape of the synthetic logo.
BENCHMARK(resizedLogoTo)->Args({840, 420})->Args({60, 30})->Args({2000, 1000})->Unit(benchmark::kMicrosecond);

void resampleStrongReduction(benchmark::State& state) {
    Raster big = syntheticRaster(4000, 2000, true);
    // The resampler takes premultiplied pixels; preparing them here keeps that step out of the
    // figure.
    premultiplyInPlace(big.pixels);
    for (auto _ : state) {
        auto out = resamplePremultiplied(big.pixels.data(), big.w, big.h, 60, 30);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(resampleStrongReduction)->Unit(benchmark::kMillisecond);

// What a 280-pixel thumbnail of a full-size 24-megapixel photo costs.
void resampleThumbnail24Mp(benchmark::State& state) {
    const Raster& photo = benchPhoto();
    for (auto _ : state) {
        // The photo is opaque, so its pixels are the same premultiplied or not. The height is 280
        // x 4000 / 6000 = 186.7, rounded to 187.
        auto out = resamplePremultiplied(photo.pixels.data(), photo.w, photo.h, 280, 187);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(resampleThumbnail24Mp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
