/*
 * Builds a fresh BandDeflater for each call, so no compressor state carries between bands.
 */
#include "support/zlib_band.hpp"

namespace quorlin::test_support {

std::optional<DeflatedBand> deflateBand(std::span<const std::uint8_t> raw, bool last, int level) {
    return BandDeflater(level).deflate(raw, last);
}

}  // namespace quorlin::test_support
