// One codec on arbitrary bytes: open, count, decode the first image (full and reduced) and
// convert it, as decoding a photo does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image_source.hpp"
#include "image/source_layout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    // The process's limits, which a fuzzing build caps low.
    auto source = quorlin::QUORLIN_OPEN_SOURCE(bytes, quorlin::ImageLimits::ofThisProcess());
    if (source == nullptr) return 0;
    (void)source->imageCount();
    if (auto decoded = source->decodeFirstImage()) {
        (void)quorlin::rasterFromSamples(decoded->layout, std::move(decoded->samples), quorlin::ColorSpace::sRGB());
    }
    if (auto reduced = source->decodeFirstImageReduced(16)) {
        (void)quorlin::rasterFromSamples(reduced->layout, std::move(reduced->samples), quorlin::ColorSpace::sRGB());
    }
    return 0;
}
