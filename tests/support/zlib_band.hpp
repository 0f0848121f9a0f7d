// One band of a banded zlib stream compressed on its own, for the tests of the bands and their inflate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "image/png/zlib_bands.hpp"

namespace quorlin::test_support {

// `raw` compressed as one band with a BandDeflater of its own at `level`; `last` marks the band
// that ends the stream. Nothing when the compressor fails.
std::optional<DeflatedBand> deflateBand(std::span<const std::uint8_t> raw, bool last, int level = 1);

}  // namespace quorlin::test_support
