// PNG decoding of a 24-megapixel photo as the batch writes it, through libpng alone and through
// the fast path (one libdeflate inflate and in-place unfiltering), side by side in one run.
// The PNG is made once from a photo of the benchmark folder with `savePng` and kept in /tmp.
//
//   png_decode_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "image/png/png_reader.hpp"
#include "image/decode.hpp"
#include "support/png_decode_paths.hpp"
#include "support/png_file.hpp"
#include "support/decode_file.hpp"

namespace {

using namespace quorlin;
using test_support::decodeFile;
using test_support::PngDecodePath;

const std::filesystem::path photo = std::filesystem::path(QUORLIN_PHOTOS) / "22-24mp" / "mosaic_1.jpg";
const std::filesystem::path savedPng = std::filesystem::temp_directory_path() / "quorlin_png_decode_bench" / "mosaic_1.png";

// The bytes of the saved PNG, written on first use; empty when the photo cannot be decoded or saved.
const std::vector<std::uint8_t>& pngBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        if (!std::filesystem::exists(savedPng)) {
            const auto decoded = decodeFile(photo);
            if (!decoded) return std::vector<std::uint8_t>{};
            std::filesystem::create_directories(savedPng.parent_path());
            if (!test_support::savePng(decoded->raster, savedPng)) return std::vector<std::uint8_t>{};
        }
        std::ifstream in(savedPng, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void decodeThrough(benchmark::State& state, PngDecodePath path) {
    const auto& bytes = pngBytes();
    if (bytes.empty()) {
        state.SkipWithError("cannot make the PNG");
        return;
    }
    std::int64_t pixels = 0;
    for (auto _ : state) {
        auto source = test_support::openPngSource(bytes, path);
        auto decoded = source ? source->decodeFirstImage() : std::nullopt;
        if (!decoded) {
            state.SkipWithError("decoding failed");
            return;
        }
        pixels = decoded->layout.width * decoded->layout.height;
        benchmark::DoNotOptimize(decoded->samples.data());
    }
    state.counters["MP"] = static_cast<double>(pixels) / 1e6;
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void PngDecodeLibpng(benchmark::State& state) { decodeThrough(state, PngDecodePath::libpngOnly); }
void PngDecodeFastPath(benchmark::State& state) { decodeThrough(state, PngDecodePath::fastPathOnly); }

// The whole `decodeBytes` call (signature sniffing, fast path, Raster adoption).
void PngDecodeBytes(benchmark::State& state) {
    const auto& bytes = pngBytes();
    if (bytes.empty()) {
        state.SkipWithError("cannot make the PNG");
        return;
    }
    for (auto _ : state) {
        auto decoded = decodeBytes(bytes);
        if (!decoded) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(decoded->raster.pixels.data());
    }
}

BENCHMARK(PngDecodeLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PngDecodeFastPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PngDecodeBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
