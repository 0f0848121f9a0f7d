#pragma once

#include <cstdint>
#include <span>

namespace quorlin {

// The five PNG row filters, numbered as the filter-type byte that starts each filtered row.
enum class PngFilter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// Filters one row of 8-bit RGBA pixels (4 bytes per pixel) with `filter`: writes the filter-type
// byte and then row.size() filtered bytes to `out`, which holds row.size() + 1 bytes. `prior` is
// the unfiltered row above, or empty for the top row of the image (read as zeros).
void filterRow(PngFilter filter, std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior,
               std::span<std::uint8_t> out);

// Filters a run of consecutive rows of an RGBA image with `w * 4`-byte rows into `out`
// (rows.size() / (w * 4) * (w * 4 + 1) bytes), choosing per row the filter that suits
// photographs best. `prior` is the unfiltered row above the first row, or empty at the top.
void filterRows(std::span<const std::uint8_t> rows, std::int64_t w, std::span<const std::uint8_t> prior,
                std::span<std::uint8_t> out);

}  // namespace quorlin
