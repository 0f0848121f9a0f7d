// The band filters the PNG encoder measured and rejected, for benchmarks and tests.
#pragma once

// Band filters the encoder measured and rejected (bench/RESULTS.md), kept for the benchmark that
// compares them with the encoder's trial filter and for tests that run the encoder with other
// filters than its own.

#include <memory>

#include "image/png/png_filters.hpp"

namespace quorlin::test_support {

// Up on every row.
std::unique_ptr<BandFilter> makeUpBandFilter();

// Per row, the filter whose output has the smallest sum of magnitudes (the classic heuristic; it
// ignores what the compressor's matches make of the rows).
std::unique_ptr<BandFilter> makeMinimumSumBandFilter();

}  // namespace quorlin::test_support
