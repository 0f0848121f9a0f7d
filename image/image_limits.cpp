#include "image/image_limits.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace quorlin {

namespace {

constexpr std::int64_t bytesPerPixelOfWork = 4 * 4;  // four RGBA rasters
// Fuzzing runs many inputs under a small memory ceiling; production limits follow the machine.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr std::int64_t fuzzingPixelCeiling = std::int64_t{1} << 24;
constexpr std::int64_t fuzzingMemoryCeiling = std::int64_t{512} << 20;
#endif

std::int64_t physicalMemory() noexcept {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::int64_t{4} << 30;  // assume a small machine
    return std::int64_t{pages} * pageSize;
}

// The memory this process may have: the machine's, or less where a limit on its address space or
// data (ulimit -v, ulimit -d) says so.
std::int64_t memoryBudget() noexcept {
    std::int64_t budget = physicalMemory();
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            budget = std::min(budget, static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, INT64_MAX)));
        }
    }
    return budget;
}

}  // namespace

std::int64_t maximumImagePixels() noexcept {
    // Never more than 2^31 pixels, whatever the memory: no photo comes near it, and every size
    // computation in the codecs stays far from overflow.
    const std::int64_t byMemory = std::min(memoryBudget() / bytesPerPixelOfWork, std::int64_t{1} << 31);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    return std::min(byMemory, fuzzingPixelCeiling);
#else
    return byMemory;
#endif
}

std::int64_t maximumDecoderMemory() noexcept {
    const std::int64_t byMemory = memoryBudget() / 4;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    return std::min(byMemory, fuzzingMemoryCeiling);
#else
    return byMemory;
#endif
}

std::uint64_t maximumImageFileBytes() noexcept {
    constexpr std::uint64_t widestPixel = 16;
    constexpr std::uint64_t metadataRoom = std::uint64_t{256} << 20;
    // Never more than the memory there is to read it into.
    return std::min(static_cast<std::uint64_t>(maximumImagePixels()) * widestPixel + metadataRoom,
                    static_cast<std::uint64_t>(memoryBudget()));
}

bool withinImageLimits(std::int64_t width, std::int64_t height) noexcept {
    if (width <= 0 || height <= 0) return false;
    return width <= maximumImagePixels() / height;
}

}  // namespace quorlin
