// What placing a finished PNG durably costs per photo: the batch writes each output as a new file,
// flushes it, moves it to its final name without replacing anything and flushes the folder. The
// same steps without the two flushes are the baseline; the difference is the price of a photo
// that survives a power cut. Sizes span a small photo's PNG to a 24-megapixel one's. The files go
// to a folder beside the current directory's volume (a tmpfs would make every flush free).
//
//   durability_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "batch/file_system.hpp"

namespace {

using namespace quorlin;

std::string payload(std::int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::mt19937 random(1);
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// A scratch folder under the current directory (on the volume the outputs would go to).
std::filesystem::path scratch() {
    auto folder = std::filesystem::current_path() / ("durability-bench-" + randomUuidText());
    std::filesystem::create_directories(folder);
    return folder;
}

void PlaceWithoutFlushing(benchmark::State& state) {
    const auto bytes = payload(state.range(0));
    const auto folder = scratch();
    const auto held = holdFolder(folder);
    if (!held) state.SkipWithError("folder unavailable");
    const auto& files = systemFileOperations();
    for (auto _ : state) {
        const auto aside = "." + randomUuidText() + ".png";
        const auto target = randomUuidText() + ".png";
        const auto fd = files.openAt(held->fd.get(), aside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (!fd) state.SkipWithError("open failed");
        Descriptor descriptor(files, *fd);
        if (!writeAll(files, descriptor.get(), bytes) || !descriptor.close()) state.SkipWithError("write failed");
        if (!moveWithoutReplacing(*held, aside, target)) state.SkipWithError("move failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::filesystem::remove_all(folder);
}

void PlaceDurably(benchmark::State& state) {
    const auto bytes = payload(state.range(0));
    const auto folder = scratch();
    const auto held = holdFolder(folder);
    if (!held) state.SkipWithError("folder unavailable");
    for (auto _ : state) {
        const auto aside = "." + randomUuidText() + ".png";
        const auto target = randomUuidText() + ".png";
        if (!writeNewFile(*held, aside, bytes)) state.SkipWithError("write failed");
        if (!moveWithoutReplacing(*held, aside, target)) state.SkipWithError("move failed");
        if (!syncFolder(*held)) state.SkipWithError("folder flush failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::filesystem::remove_all(folder);
}

BENCHMARK(PlaceWithoutFlushing)->Arg(16 << 10)->Arg(1 << 20)->Arg(40 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlaceDurably)->Arg(16 << 10)->Arg(1 << 20)->Arg(40 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
