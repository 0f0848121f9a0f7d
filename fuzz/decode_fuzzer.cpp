// Any bytes through decoding, orientation and PNG encoding; a decoded image must survive the
// PNG round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/decode.hpp"
#include "image/orientation.hpp"
#include "support/png_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    auto decoded = quorlin::decodeBytes(bytes);
    if (!decoded) return 0;
    const quorlin::Raster upright = quorlin::oriented(std::move(decoded->raster), decoded->orientation);
    if (upright.w * upright.h > 1 << 16) return 0;
    auto png = quorlin::test_support::encodePng(upright);
    if (!png) std::abort();
    auto back = quorlin::decodeBytes(*png);
    if (!back || back->raster.w != upright.w || back->raster.h != upright.h || back->raster.pixels != upright.pixels ||
        !(back->raster.space == upright.space)) {
        std::abort();
    }
    return 0;
}
