// The image core on real photos: decoding, orientation baking and PNG saving of a 24-megapixel
// photo, timed per megapixel; and the PNG encoder's candidate filter strategies and compressors
// side by side, on that photo and on every photo of the benchmark folder (file sizes as counters).
//
//   image_bench --benchmark_filter='^(Decode|Oriented|Save|Encode)/'   the 24-megapixel figures
//   image_bench --benchmark_filter='^Corpus/'                          one pass over every photo

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image/decode.hpp"
#include "image/orientation.hpp"
#include "image/png/png_encoder.hpp"
#include "support/png_file.hpp"
#include "support/png_filter_candidates.hpp"
#include "support/decode_file.hpp"

namespace {

using namespace quorlin;
using test_support::decodeFile;

// Measures decoding, orienting, PNG saving and PNG encoding, with each benchmark registered by
// hand while static variables are initialised, before main runs. The save and encode functions
// take their input from orientedPhoto, so preparing it stays outside the timed loop. The four
// functions share one pattern: read the process CPU clock, loop, read it again and pass the
// difference with the photo's megapixels to reportPerMegapixel. The encode function serves both
// the large photo and the folder pass, and differs between runs only in the photo and the
// candidate encoding it is given.
const std::filesystem::path photos = QUORLIN_PHOTOS;
const std::filesystem::path largePhoto = photos / "22-24mp" / "mosaic_2_orient6.jpg";

// Decoded and oriented photos, decoded once per run.
const Raster* orientedPhoto(const std::filesystem::path& file) {
    // Returned pointers stay valid while more photos are added, because a std::map never moves its
    // elements. Every photo requested stays in memory until the process ends. A failed decode is
    // not stored, so the next call tries that file again.
    static std::map<std::filesystem::path, Raster> cache;
    const auto found = cache.find(file);
    if (found != cache.end()) return &found->second;
    auto decoded = decodeFile(file);
    if (!decoded) return nullptr;
    return &cache.emplace(file, oriented(std::move(decoded->raster), decoded->orientation)).first->second;
}

double megapixels(const Raster& raster) { return static_cast<double>(raster.w * raster.h) / 1e6; }

// CPU time of the whole process (every thread), in milliseconds: on a shared, loaded machine the
// work done is steadier than the time taken.
double processCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // For 2 s and 500,000,000 ns this gives 2000 + 500 = 2500 ms.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall time per megapixel (shown in seconds: 12.3m is 12.3 ms per megapixel) and CPU
// milliseconds per megapixel summed over all threads.
void reportPerMegapixel(benchmark::State& state, double mp, double cpuMilliseconds) {
    state.counters["MP"] = mp;
    // The library multiplies mp by the iterations, divides by the elapsed time and inverts the
    // result. Ten iterations of 24 MP in 2.4 s are 100 MP/s, shown as 0.01 s per megapixel.
    state.counters["per_MP"] =
        benchmark::Counter(mp, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // At least 1, so a run that completed no iteration does not divide by zero. With 7200 ms of
    // CPU over 10 iterations of 24 MP, the counter below is 30.
    const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["cpu_ms_per_MP"] = cpuMilliseconds / iterations / mp;
}

// Drops the encoded bytes and keeps only their count, so encoding is timed without any file
// output. It accepts every write, so a failure in encodeBench never comes from the sink.
class CountingSink final : public PngByteSink {
public:
    bool write(std::span<const std::uint8_t> bytes) override {
        size += bytes.size();
        return true;
    }
    std::size_t size = 0;
};

struct Candidate {
    const char* name;
    PngEncoding encoding;
};

// The list is static because the registered lambdas keep references to its elements and run long
// after registration. Names end up in benchmark names and are matched as text against the corpus
// selection, so renaming one here means changing it there too.
const std::vector<Candidate>& candidates() {
    static const std::vector<Candidate> list = {
        {"up+libdeflate1", {test_support::makeUpBandFilter, 1}},
        {"up+libdeflate2", {test_support::makeUpBandFilter, 2}},
        {"up+libdeflate3", {test_support::makeUpBandFilter, 3}},
        {"up+libdeflate6", {test_support::makeUpBandFilter, 6}},
        {"minsum+libdeflate2", {test_support::makeMinimumSumBandFilter, 2}},
        {"trial+libdeflate1", {makeTrialBandFilter, 1}},
        {"trial+libdeflate2", {makeTrialBandFilter, 2}},
        {"trial+libdeflate3", {makeTrialBandFilter, 3}},
        {"trial+libdeflate4", {makeTrialBandFilter, 4}},
        {"default", PngEncoding{}},
    };
    return list;
}

void decodeBench(benchmark::State& state) {
    // Needed only for the pixel count. It is fetched before the CPU clock is read, so a first
    // decode into the cache is not charged to the loop.
    const Raster* photo = orientedPhoto(largePhoto);
    if (photo == nullptr) {
        state.SkipWithError("cannot decode the photo");
        return;
    }
    const double cpuStart = processCpuMilliseconds();
    for (auto _ : state) {
        auto decoded = decodeFile(largePhoto);
        benchmark::DoNotOptimize(decoded);
    }
    reportPerMegapixel(state, megapixels(*photo), processCpuMilliseconds() - cpuStart);
}

void orientedBench(benchmark::State& state) {
    auto decoded = decodeFile(largePhoto);
    if (!decoded) {
        state.SkipWithError("cannot decode the photo");
        return;
    }
    const double cpuStart = processCpuMilliseconds();
    for (auto _ : state) {
        // The raster is not moved from, unlike in orientedPhoto, because every iteration needs the
        // same input again.
        Raster baked = oriented(decoded->raster, decoded->orientation);
        benchmark::DoNotOptimize(baked.pixels.data());
    }
    reportPerMegapixel(state, megapixels(decoded->raster), processCpuMilliseconds() - cpuStart);
}

void saveBench(benchmark::State& state) {
    const Raster* photo = orientedPhoto(largePhoto);
    if (photo == nullptr) {
        state.SkipWithError("cannot decode the photo");
        return;
    }
    const auto file = std::filesystem::temp_directory_path() / "quorlin_image_bench.png";
    const double cpuStart = processCpuMilliseconds();
    for (auto _ : state) {
        if (!test_support::savePng(*photo, file)) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    // Read before the file is removed, so the deletion is not counted.
    const double cpu = processCpuMilliseconds() - cpuStart;
    std::filesystem::remove(file);
    reportPerMegapixel(state, megapixels(*photo), cpu);
}

void encodeBench(benchmark::State& state, const std::filesystem::path& file, const PngEncoding& encoding) {
    const Raster* photo = orientedPhoto(file);
    if (photo == nullptr) {
        state.SkipWithError("cannot decode the photo");
        return;
    }
    const auto view = image(*photo);
    std::size_t size = 0;
    const double cpuStart = processCpuMilliseconds();
    for (auto _ : state) {
        // A new sink per iteration keeps the size that of one encoding instead of a running total.
        CountingSink sink;
        if (!writePng(*view, encoding, sink)) {
            state.SkipWithError("encoding failed");
            break;
        }
        size = sink.size;
    }
    const double cpu = processCpuMilliseconds() - cpuStart;
    state.counters["bytes"] = static_cast<double>(size);
    reportPerMegapixel(state, megapixels(*photo), cpu);
}

std::vector<std::filesystem::path> corpus() {
    std::vector<std::filesystem::path> files;
    // Without the folder the list is empty and no corpus benchmark is registered. The recursive
    // iterator would throw here, and during static initialisation that would end the program.
    if (!std::filesystem::is_directory(photos)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(photos)) {
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting keeps the benchmarks in the same order
    // from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// The value is never needed; initialising it performs the registration. It must stay below photos
// and largePhoto, since variables in one source file are initialised in order of definition and
// corpus() reads photos.
const bool registered = [] {
    benchmark::RegisterBenchmark("Decode/24MP", decodeBench)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Oriented/24MP", orientedBench)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Save/24MP", saveBench)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const auto& candidate : candidates()) {
        benchmark::RegisterBenchmark((std::string("Encode/24MP/") + candidate.name).c_str(),
                                     [&candidate](benchmark::State& state) { encodeBench(state, largePhoto, candidate.encoding); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // The corpus pass compares the strongest candidates only: each photo takes seconds each.
    static const std::vector<std::string> corpusCandidates = {"up+libdeflate2", "trial+libdeflate1",
                                                              "trial+libdeflate2", "trial+libdeflate3"};
    for (const auto& file : corpus()) {
        for (const auto& candidate : candidates()) {
            // Four of the ten candidates pass, so 50 photos give 200 benchmarks.
            if (std::find(corpusCandidates.begin(), corpusCandidates.end(), candidate.name) == corpusCandidates.end()) continue;
            // The lambda copies file, because the vector from corpus() is gone once the loop ends,
            // but may refer to candidate, which lives in the static list. The single fixed
            // iteration stops the library from repeating the encoding to reach its minimum time.
            benchmark::RegisterBenchmark(
                ("Corpus/" + file.stem().string() + "/" + candidate.name).c_str(),
                [file, &candidate](benchmark::State& state) { encodeBench(state, file, candidate.encoding); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
