/*
 * Derives decoding limits from the memory available to the process. The budget is the smallest of
 * physical memory and the finite resource limits; forMemory turns it into pixel and codec
 * allowances, which admit and maximumFileBytes then apply.
 */
#include "image/image_limits.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace quorlin {

namespace {

constexpr std::int64_t bytesPerPixelOfWork = 4 * 4;  // four RGBA rasters
constexpr std::int64_t pixelCeiling = std::int64_t{1} << 31;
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

}  // namespace

std::int64_t processMemoryBudget() noexcept {
    std::int64_t budget = physicalMemory();
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            // rlim_t can exceed the signed range, so it is capped before the cast; otherwise a
            // huge limit could turn negative and win the minimum.
            budget = std::min(budget, static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, INT64_MAX)));
        }
    }
    return budget;
}

ImageLimits ImageLimits::forMemory(std::int64_t memoryBytes) noexcept {
    // A negative budget becomes zero, which leaves maximumPixels at 0 and makes admit refuse every
    // image.
    memoryBytes = std::max<std::int64_t>(memoryBytes, 0);
    // For 8 GiB this gives 2^29 pixels and 2 GiB for the codec; the pixel ceiling is reached at 32
    // GiB.
    ImageLimits limits{std::min(memoryBytes / bytesPerPixelOfWork, pixelCeiling), memoryBytes / 4, memoryBytes};
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    limits.maximumPixels = std::min(limits.maximumPixels, fuzzingPixelCeiling);
    limits.decoderMemory = std::min(limits.decoderMemory, fuzzingMemoryCeiling);
#endif
    return limits;
}

ImageLimits ImageLimits::ofThisProcess() noexcept { return forMemory(processMemoryBudget()); }

ImageLimits ImageLimits::withAtMostPixels(std::int64_t pixels) const noexcept {
    ImageLimits limits = *this;
    // Can only lower the limit: a larger request keeps the current one, a negative one gives 0.
    limits.maximumPixels = std::clamp<std::int64_t>(pixels, 0, maximumPixels);
    return limits;
}

bool ImageLimits::admit(std::int64_t width, std::int64_t height) const noexcept {
    if (width <= 0 || height <= 0) return false;
    // Division instead of width * height, which could overflow. With 100 pixels allowed and height
    // 30, the quotient is 3, so width 3 passes and width 4 does not.
    return width <= maximumPixels / height;
}

std::uint64_t ImageLimits::maximumFileBytes() const noexcept {
    constexpr std::uint64_t widestPixel = 16;
    constexpr std::uint64_t metadataRoom = std::uint64_t{256} << 20;
    return std::min(static_cast<std::uint64_t>(maximumPixels) * widestPixel + metadataRoom,
                    static_cast<std::uint64_t>(memoryBytes));
}

}  // namespace quorlin
