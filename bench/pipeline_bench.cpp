// Where the time of one photo goes: each stage of the batch's photo path on a real 24-megapixel
// camera photo (EXIF orientation 6), in the order the batch runs them, and the whole one-photo
// batch for comparison. Each stage starts from the previous stage's result, computed once.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "batch/batch_run.hpp"
#include "batch/qc_report.hpp"
#include "batch/verification.hpp"
#include "image/decode.hpp"
#include "image/orientation.hpp"
#include "image/pixel_pool.hpp"
#include "support/png_file.hpp"
#include "image/resample.hpp"
#include "image/thumbnail.hpp"
#include "tests/support/whole_watermark.hpp"
#include "watermark/logo.hpp"
#include "support/decode_file.hpp"

namespace {

using namespace quorlin;
using test_support::decodeFile;
namespace fs = std::filesystem;

const fs::path photosFolder = QUORLIN_PHOTOS;
const fs::path photoFile = photosFolder / "22-24mp" / "mosaic_2_orient6.jpg";
const fs::path logoFile = photosFolder / "logo.png";
constexpr WatermarkSettings settings{Position::bottomRight, 14.0, 100.0};

// A fresh folder under the system's temporary folder, removed with the process's last stage.
class ScratchFolder {
public:
    ScratchFolder() {
        path_ = fs::temp_directory_path() / ("quorlin-pipeline-bench-" + std::to_string(::getpid()));
        fs::create_directories(path_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Every stage's input, made once by running the stages before it.
struct Stages {
    std::unique_ptr<ScratchFolder> scratch = std::make_unique<ScratchFolder>();
    DecodedImage decoded;
    Raster upright;
    Raster logo;
    Watermarked marked;
    WatermarkPatch patch;
    std::vector<std::uint8_t> png;
    fs::path pngFile;
    Raster verified;
    Raster thumbnail;
    std::optional<std::string> error;
};

Stages makeStages() {
    Stages s;
    auto decoded = decodeFile(photoFile);
    if (!decoded) return s.error = "cannot decode " + photoFile.string(), std::move(s);
    s.decoded = std::move(*decoded);
    s.upright = oriented(s.decoded.raster, s.decoded.orientation);
    auto logo = decodeFile(logoFile);
    if (!logo) return s.error = "cannot decode " + logoFile.string(), std::move(s);
    auto cropped = cropLogo(logo->raster);
    if (!cropped) return s.error = "cannot crop the logo", std::move(s);
    s.logo = std::move(*cropped);
    auto marked = watermark(s.upright, s.logo, settings);
    if (!marked) return s.error = marked.error().description, std::move(s);
    s.marked = std::move(*marked);
    auto patch = watermarkPatch(s.upright, s.logo, settings);
    if (!patch) return s.error = patch.error().description, std::move(s);
    s.patch = std::move(*patch);
    auto png = test_support::encodePng(s.marked.raster);
    if (!png) return s.error = png.error().description, std::move(s);
    s.png = std::move(*png);
    s.pngFile = s.scratch->path() / "photo.png";
    std::ofstream(s.pngFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.png.data()), static_cast<std::streamsize>(s.png.size()));
    auto reopened = decodeFile(s.pngFile);
    if (!reopened) return s.error = reopened.error().description, std::move(s);
    s.verified = std::move(reopened->raster);
    s.thumbnail = thumbnailOf(s.verified, 280);
    return s;
}

Stages& stages() {
    static Stages s = makeStages();
    return s;
}

// Skips the benchmark when the photo is not there; labels it with the photo's size otherwise.
bool ready(benchmark::State& state) {
    const Stages& s = stages();
    if (s.error) {
        state.SkipWithError(s.error->c_str());
        return false;
    }
    return true;
}

void finish(benchmark::State& state) {
    const Stages& s = stages();
    state.SetLabel(std::to_string(s.upright.w) + "x" + std::to_string(s.upright.h));
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(s.upright.w * s.upright.h) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void s1Decode(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        auto decoded = decodeFile(photoFile);
        benchmark::DoNotOptimize(decoded);
    }
    finish(state);
}
BENCHMARK(s1Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void s2Orient(benchmark::State& state) {
    if (!ready(state)) return;
    const DecodedImage& d = stages().decoded;
    for (auto _ : state) {
        auto upright = oriented(d.raster, d.orientation);
        benchmark::DoNotOptimize(upright.pixels.data());
    }
    finish(state);
}
BENCHMARK(s2Orient)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void s3Watermark(benchmark::State& state) {
    if (!ready(state)) return;
    const Stages& s = stages();
    for (auto _ : state) {
        auto marked = watermark(s.upright, s.logo, settings);
        benchmark::DoNotOptimize(marked);
    }
    finish(state);
}
BENCHMARK(s3Watermark)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The watermark as the batch makes it: only the logo's rectangle, no copy of the photo.
void s3WatermarkPatch(benchmark::State& state) {
    if (!ready(state)) return;
    const Stages& s = stages();
    for (auto _ : state) {
        auto patch = watermarkPatch(s.upright, s.logo, settings);
        benchmark::DoNotOptimize(patch);
    }
    finish(state);
}
BENCHMARK(s3WatermarkPatch)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void s4Encode(benchmark::State& state) {
    if (!ready(state)) return;
    const Stages& s = stages();
    for (auto _ : state) {
        auto png = test_support::encodePng(s.marked.raster);
        benchmark::DoNotOptimize(png);
    }
    state.counters["PNG MB"] = static_cast<double>(s.png.size()) / 1e6;
    finish(state);
}
BENCHMARK(s4Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Writing the encoded bytes to a new file, as the batch does for every photo.
void s5Write(benchmark::State& state) {
    if (!ready(state)) return;
    const Stages& s = stages();
    const fs::path file = s.scratch->path() / "written.png";
    for (auto _ : state) {
        fs::remove(file);
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (out == nullptr || std::fwrite(s.png.data(), 1, s.png.size(), out) != s.png.size()) {
            state.SkipWithError("cannot write");
        }
        if (out != nullptr) std::fclose(out);
    }
    finish(state);
}
BENCHMARK(s5Write)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Encoding and writing a file together, streamed through a BufferedFileSink as the batch writes a photo.
void s45Save(benchmark::State& state) {
    if (!ready(state)) return;
    const Stages& s = stages();
    const fs::path file = s.scratch->path() / "saved.png";
    for (auto _ : state) {
        auto saved = test_support::savePng(s.marked.raster, file);
        benchmark::DoNotOptimize(saved);
    }
    finish(state);
}
BENCHMARK(s45Save)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void s6VerifyDecode(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        auto reopened = decodeFile(stages().pngFile);
        benchmark::DoNotOptimize(reopened);
    }
    finish(state);
}
BENCHMARK(s6VerifyDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void s7Compare(benchmark::State& state) {
    if (!ready(state)) return;
    const Stages& s = stages();
    for (auto _ : state) {
        auto verified = verifyRaster(s.verified, s.upright, s.patch.patch, s.patch.placement);
        if (!verified) state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(verified);
    }
    finish(state);
}
BENCHMARK(s7Compare)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Reading back and comparing as the batch does: band by band on every core, the decoded image
// never held (s6VerifyDecode and s7Compare are the same work done whole).
void s67VerifySavedFile(benchmark::State& state) {
    if (!ready(state)) return;
    const Stages& s = stages();
    for (auto _ : state) {
        auto verified =
            verifySavedFile(s.png, s.upright, s.patch.patch, s.patch.placement, ImageLimits::ofThisProcess());
        if (!verified) state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(verified);
    }
    finish(state);
}
BENCHMARK(s67VerifySavedFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void s8Thumbnail(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        auto thumbnail = thumbnailOf(stages().verified, 280);
        benchmark::DoNotOptimize(thumbnail.pixels.data());
    }
    finish(state);
}
BENCHMARK(s8Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// What the thumbnail costs without copying the raster and premultiplying it: for an opaque raster
// straight and premultiplied pixels are the same bytes, so only the resampling is needed.
void s8ThumbnailResampleOnly(benchmark::State& state) {
    if (!ready(state)) return;
    const Raster& verified = stages().verified;
    const Raster& thumbnail = stages().thumbnail;
    for (auto _ : state) {
        auto out = resamplePremultiplied(verified.pixels.data(), verified.w, verified.h, thumbnail.w, thumbnail.h);
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}
BENCHMARK(s8ThumbnailResampleOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void s9ReportRow(benchmark::State& state) {
    if (!ready(state)) return;
    const Stages& s = stages();
    const PassFacts facts{s.decoded.raster.w, s.decoded.raster.h, s.upright.w,
                          s.upright.h,        s.decoded.orientation, s.marked.placement};
    const ReportRow row{"22-24mp/mosaic_2_orient6.jpg", "Photos/22-24mp/mosaic_2_orient6.jpg.png", facts, {}};
    for (auto _ : state) {
        auto text = reportRowText(row);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(s9ReportRow)->Unit(benchmark::kMicrosecond);

// The whole batch over a folder holding only this photo: the sum of the stages above plus the
// logo, the output folders, the preview sheet, the report and the summary.
void wholeOnePhotoBatch(benchmark::State& state) {
    if (!ready(state)) return;
    const fs::path root = stages().scratch->path();
    const fs::path folder = root / "photos";
    const fs::path destination = root / "out";
    fs::create_directories(folder);
    fs::copy_file(photoFile, folder / photoFile.filename(), fs::copy_options::overwrite_existing);
    for (auto _ : state) {
        auto result = runBatch({folder, logoFile, destination, settings, std::nullopt}, {}, std::stop_token{});
        if (!result || result->successful != 1) state.SkipWithError("batch failed");
        state.PauseTiming();
        fs::remove_all(destination);
        state.ResumeTiming();
    }
    finish(state);
}
BENCHMARK(wholeOnePhotoBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The cost of memory touched for the first time, on a 24-megapixel RGBA buffer filled once per
// iteration: plain heap memory (glibc maps blocks this large afresh and unmaps them on free, so
// every page faults in again), a pixel buffer whose memory the pool keeps between iterations, and
// a pixel buffer from an emptied pool (fresh memory with huge pages).
constexpr std::size_t bytes24Mp = 6000u * 4000u * 4u;

void touchHeap96Mb(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bytes24Mp]);
        std::memset(buffer.get(), 1, bytes24Mp);
        benchmark::DoNotOptimize(buffer.get());
    }
}
BENCHMARK(touchHeap96Mb)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void touchPooled96Mb(benchmark::State& state) {
    for (auto _ : state) {
        PixelBytes buffer(bytes24Mp);
        std::memset(buffer.data(), 1, bytes24Mp);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(touchPooled96Mb)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void touchFreshHugePages96Mb(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        pixel_pool::trim();
        state.ResumeTiming();
        PixelBytes buffer(bytes24Mp);
        std::memset(buffer.data(), 1, bytes24Mp);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(touchFreshHugePages96Mb)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The one-photo batch with the pool emptied before each run: every raster in fresh memory, as
// for the first photo of a batch.
void wholeOnePhotoBatchColdPool(benchmark::State& state) {
    if (!ready(state)) return;
    const fs::path root = stages().scratch->path();
    const fs::path folder = root / "photos";
    const fs::path destination = root / "out";
    fs::create_directories(folder);
    fs::copy_file(photoFile, folder / photoFile.filename(), fs::copy_options::overwrite_existing);
    for (auto _ : state) {
        state.PauseTiming();
        pixel_pool::trim();
        state.ResumeTiming();
        auto result = runBatch({folder, logoFile, destination, settings, std::nullopt}, {}, std::stop_token{});
        if (!result || result->successful != 1) state.SkipWithError("batch failed");
        state.PauseTiming();
        fs::remove_all(destination);
        state.ResumeTiming();
    }
    finish(state);
}
BENCHMARK(wholeOnePhotoBatchColdPool)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
