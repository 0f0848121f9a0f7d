#include "image/png_filters.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace quorlin {
namespace {

constexpr std::size_t bytesPerPixel = 4;

// The Paeth predictor of the PNG format: whichever of left, above and upper-left is closest to
// left + above - upper-left, ties going to left, then above.
inline std::uint8_t paethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// The filters read the row above through `prior`, which is all zeros for the top row; passing a
// null pointer lets each loop treat the top row without a zero-filled buffer.
void filterSub(const std::uint8_t* row, std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < bytesPerPixel && i < n; ++i) out[i] = row[i];
    for (std::size_t i = bytesPerPixel; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(row[i] - row[i - bytesPerPixel]);
    }
}

void filterUp(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::uint8_t* out) {
    if (prior == nullptr) {
        for (std::size_t i = 0; i < n; ++i) out[i] = row[i];
        return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
}

void filterAverage(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::uint8_t* out) {
    if (prior == nullptr) {
        for (std::size_t i = 0; i < bytesPerPixel && i < n; ++i) out[i] = row[i];
        for (std::size_t i = bytesPerPixel; i < n; ++i) {
            out[i] = static_cast<std::uint8_t>(row[i] - (row[i - bytesPerPixel] >> 1));
        }
        return;
    }
    for (std::size_t i = 0; i < bytesPerPixel && i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
    }
    for (std::size_t i = bytesPerPixel; i < n; ++i) {
        const unsigned average = (unsigned{row[i - bytesPerPixel]} + unsigned{prior[i]}) >> 1;
        out[i] = static_cast<std::uint8_t>(row[i] - average);
    }
}

void filterPaeth(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::uint8_t* out) {
    if (prior == nullptr) {
        // With the row above all zeros, Paeth predicts from the left neighbour: Sub.
        filterSub(row, n, out);
        return;
    }
    for (std::size_t i = 0; i < bytesPerPixel && i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
    }
    for (std::size_t i = bytesPerPixel; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(
            row[i] - paethPredictor(row[i - bytesPerPixel], prior[i], prior[i - bytesPerPixel]));
    }
}

void filterInto(PngFilter filter, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n,
                std::uint8_t* out) {
    switch (filter) {
    case PngFilter::none:
        for (std::size_t i = 0; i < n; ++i) out[i] = row[i];
        return;
    case PngFilter::sub: filterSub(row, n, out); return;
    case PngFilter::up: filterUp(row, prior, n, out); return;
    case PngFilter::average: filterAverage(row, prior, n, out); return;
    case PngFilter::paeth: filterPaeth(row, prior, n, out); return;
    }
}

// The usual heuristic for choosing a filter: the smallest sum of the filtered bytes read as
// signed values, which favours residuals close to zero and so short Huffman codes.
std::uint64_t signedMagnitude(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int value = static_cast<std::int8_t>(bytes[i]);
        sum += static_cast<std::uint64_t>(value < 0 ? -value : value);
    }
    return sum;
}

}  // namespace

void filterRow(PngFilter filter, std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior,
               std::span<std::uint8_t> out) {
    out[0] = static_cast<std::uint8_t>(filter);
    filterInto(filter, row.data(), prior.empty() ? nullptr : prior.data(), row.size(), out.data() + 1);
}

void filterRows(std::span<const std::uint8_t> rows, std::int64_t w, std::span<const std::uint8_t> prior,
                std::span<std::uint8_t> out) {
    const auto rowBytes = static_cast<std::size_t>(w) * bytesPerPixel;
    const std::size_t rowCount = rows.size() / rowBytes;
    constexpr std::array candidates{PngFilter::sub, PngFilter::up, PngFilter::average, PngFilter::paeth};
    std::vector<std::uint8_t> scratch(rowBytes);
    const std::uint8_t* above = prior.empty() ? nullptr : prior.data();
    for (std::size_t y = 0; y < rowCount; ++y) {
        const std::uint8_t* row = rows.data() + y * rowBytes;
        std::uint8_t* target = out.data() + y * (rowBytes + 1);
        // The best candidate so far lives in the output row; each challenger is tried in scratch.
        PngFilter best = PngFilter::none;
        filterInto(best, row, above, rowBytes, target + 1);
        std::uint64_t bestCost = signedMagnitude(target + 1, rowBytes);
        for (const PngFilter candidate : candidates) {
            filterInto(candidate, row, above, rowBytes, scratch.data());
            const std::uint64_t cost = signedMagnitude(scratch.data(), rowBytes);
            if (cost < bestCost) {
                bestCost = cost;
                best = candidate;
                std::copy(scratch.begin(), scratch.end(), target + 1);
            }
        }
        target[0] = static_cast<std::uint8_t>(best);
        above = row;
    }
}

}  // namespace quorlin
