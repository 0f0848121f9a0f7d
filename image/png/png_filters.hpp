// The PNG row filters: filtering for the encoder, unfiltering for the reader's fast path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "image/png/png_format.hpp"

namespace quorlin {

// The PNG row filters in both directions: filtering for the encoder, unfiltering for the reader's
// fast path. Rows are 8-bit RGBA (4 bytes per pixel) on the filtered side of the encoder.

// Filters one row of 8-bit RGBA pixels with `filter`: writes the filter-type byte and then
// row.size() filtered bytes to `out`, which holds row.size() + 1 bytes. `prior` is the unfiltered
// row above, or empty for the top row of the image (read as zeros). The encoder's band filters
// filter row by row through it, and so do the candidate filters in tests/support that the
// benchmarks compare with them, so that a comparison weighs the choice of filter, not the code
// that applies it.
void filterRow(PngFilter filter, std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior,
               std::span<std::uint8_t> out);

// Chooses and applies the filters of a band of consecutive rows; one per encoding thread, reused
// band after band (it may keep buffers and a compressor between bands).
class BandFilter {
public:
    virtual ~BandFilter() = default;
    // Filters the rows of an RGBA image with `w * 4`-byte rows into `out`
    // (rows.size() / (w * 4) * (w * 4 + 1) bytes). `prior` is the unfiltered row above the band,
    // or empty at the top of the image.
    virtual void filter(std::span<const std::uint8_t> rows, std::int64_t w, std::span<const std::uint8_t> prior,
                        std::span<std::uint8_t> out) = 0;
};

// The encoder's choice: one filter for the whole band, the one among Sub, Up and Paeth whose
// output of a sample of the band's rows compresses smallest (photographs differ: most favour Up,
// some Sub or Paeth, by up to a tenth of the file; bench/RESULTS.md compares the alternatives).
std::unique_ptr<BandFilter> makeTrialBandFilter();

// Unfilters rows `firstRow` up to `endRow` of an image in place, the rows before `firstRow`
// being unfiltered already. The filtered rows (a filter-type byte and width * channels bytes
// each, `channels` 3 for RGB or 4 for RGBA) start at `filteredOffset` of `image`; the RGBA rows
// (width * 4 bytes, RGB given alpha 255) are written from its start, which the layout allows
// because a row's filtered bytes lie at or after the place its pixels go: unfiltering a row
// writes nothing past the filtered bytes of the rows up to it. False when a row names an
// unknown filter.
bool unfilterRows(std::uint8_t* image, std::size_t filteredOffset, std::size_t width, std::size_t firstRow,
                  std::size_t endRow, int channels);

// Unfilters a band of `rows` filtered RGBA rows that starts at `band`, in place as above (the
// pixels written from `band` on), with `prior` as the unfiltered row above the band (empty: the
// band is the top of the image, read as zeros). False when a row names an unknown filter or
// `prior` is not one row long.
bool unfilterBand(std::uint8_t* band, std::size_t width, std::size_t rows, std::span<const std::uint8_t> prior);

}  // namespace quorlin
