#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace quorlin {

// The five PNG row filters, numbered as the filter-type byte that starts each filtered row.
enum class PngFilter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// How the rows of a band get their filters:
// - up: Up on every row;
// - trial: one filter for the whole band, the one among Sub, Up and Paeth whose output of a
//   sample of the band's rows compresses smallest (photographs differ: most favour Up, some
//   Sub or Paeth, by up to a tenth of the file);
// - minimumSum: per row, the filter whose output has the smallest sum of magnitudes (the
//   classic heuristic; it ignores what the compressor's matches make of the rows).
enum class FilterStrategy : std::uint8_t { up, trial, minimumSum };

// Filters one row of 8-bit RGBA pixels (4 bytes per pixel) with `filter`: writes the filter-type
// byte and then row.size() filtered bytes to `out`, which holds row.size() + 1 bytes. `prior` is
// the unfiltered row above, or empty for the top row of the image (read as zeros).
void filterRow(PngFilter filter, std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior,
               std::span<std::uint8_t> out);

// Filters bands one after another by one strategy, reusing its trial compressor and buffers
// (one per thread).
class BandFilter {
public:
    explicit BandFilter(FilterStrategy strategy);
    BandFilter(BandFilter&&) noexcept;
    BandFilter& operator=(BandFilter&&) noexcept;
    ~BandFilter();

    // As filterBand below.
    void filter(std::span<const std::uint8_t> rows, std::int64_t w, std::span<const std::uint8_t> prior,
                std::span<std::uint8_t> out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Filters a band of consecutive rows of an RGBA image with `w * 4`-byte rows into `out`
// (rows.size() / (w * 4) * (w * 4 + 1) bytes), choosing the filters by `strategy`. `prior` is
// the unfiltered row above the band, or empty at the top of the image.
void filterBand(FilterStrategy strategy, std::span<const std::uint8_t> rows, std::int64_t w,
                std::span<const std::uint8_t> prior, std::span<std::uint8_t> out);

}  // namespace quorlin
