#include "image/png_filters.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace quorlin {
namespace {

constexpr std::size_t bytesPerPixel = 4;

// The filter loops are written so that the vectoriser can turn them into SIMD code (every output
// byte depends on input bytes only); it runs at -O3 only, hence the attribute.
#define QUORLIN_VECTORIZE [[gnu::optimize("O3")]]

// The filters read the row above through `prior`, null for the top row of the image (all zeros
// by the format's rule), so that no zero-filled row is needed.
QUORLIN_VECTORIZE void filterNone(const std::uint8_t* __restrict row, std::size_t n, std::uint8_t* __restrict out) {
    std::memcpy(out, row, n);
}

QUORLIN_VECTORIZE void filterSub(const std::uint8_t* __restrict row, std::size_t n, std::uint8_t* __restrict out) {
    for (std::size_t i = 0; i < bytesPerPixel && i < n; ++i) out[i] = row[i];
    for (std::size_t i = bytesPerPixel; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - bytesPerPixel]);
}

QUORLIN_VECTORIZE void filterUp(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prior, std::size_t n,
                                std::uint8_t* __restrict out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
}

QUORLIN_VECTORIZE void filterAverage(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
                                     std::size_t n, std::uint8_t* __restrict out) {
    for (std::size_t i = 0; i < bytesPerPixel && i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
    for (std::size_t i = bytesPerPixel; i < n; ++i) {
        const unsigned average = (unsigned{row[i - bytesPerPixel]} + unsigned{prior[i]}) >> 1;
        out[i] = static_cast<std::uint8_t>(row[i] - average);
    }
}

QUORLIN_VECTORIZE void filterAverageTop(const std::uint8_t* __restrict row, std::size_t n, std::uint8_t* __restrict out) {
    for (std::size_t i = 0; i < bytesPerPixel && i < n; ++i) out[i] = row[i];
    for (std::size_t i = bytesPerPixel; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (row[i - bytesPerPixel] >> 1));
}

// Paeth predicts from whichever of left (a), above (b) and upper-left (c) is closest to
// a + b - c, ties going to a, then b; written without branches so that it vectorises.
QUORLIN_VECTORIZE void filterPaeth(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
                                   std::size_t n, std::uint8_t* __restrict out) {
    for (std::size_t i = 0; i < bytesPerPixel && i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
    for (std::size_t i = bytesPerPixel; i < n; ++i) {
        const int a = row[i - bytesPerPixel], b = prior[i], c = prior[i - bytesPerPixel];
        int pa = b - c;
        int pb = a - c;
        int pc = a + b - 2 * c;
        pa = pa < 0 ? -pa : pa;
        pb = pb < 0 ? -pb : pb;
        pc = pc < 0 ? -pc : pc;
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
}

void filterInto(PngFilter filter, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n,
                std::uint8_t* out) {
    switch (filter) {
    case PngFilter::none: filterNone(row, n, out); return;
    case PngFilter::sub: filterSub(row, n, out); return;
    case PngFilter::up:
        if (prior == nullptr) {
            filterNone(row, n, out);
        } else {
            filterUp(row, prior, n, out);
        }
        return;
    case PngFilter::average:
        if (prior == nullptr) {
            filterAverageTop(row, n, out);
        } else {
            filterAverage(row, prior, n, out);
        }
        return;
    case PngFilter::paeth:
        // With the row above all zeros, Paeth predicts from the left neighbour: Sub.
        if (prior == nullptr) {
            filterSub(row, n, out);
        } else {
            filterPaeth(row, prior, n, out);
        }
        return;
    }
}

// Filters `rowCount` rows with one filter, each output row starting with the filter-type byte.
void filterRowsWith(PngFilter filter, const std::uint8_t* rows, std::size_t rowBytes, std::size_t rowCount,
                    const std::uint8_t* prior, std::uint8_t* out) {
    for (std::size_t y = 0; y < rowCount; ++y) {
        const std::uint8_t* row = rows + y * rowBytes;
        out[0] = static_cast<std::uint8_t>(filter);
        filterInto(filter, row, prior, rowBytes, out + 1);
        prior = row;
        out += rowBytes + 1;
    }
}

// The classic heuristic: the smallest sum of the filtered bytes read as signed values.
std::uint64_t signedMagnitude(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int value = static_cast<std::int8_t>(bytes[i]);
        sum += static_cast<std::uint64_t>(value < 0 ? -value : value);
    }
    return sum;
}

void filterMinimumSum(const std::uint8_t* rows, std::size_t rowBytes, std::size_t rowCount, const std::uint8_t* prior,
                      std::uint8_t* out, std::vector<std::uint8_t>& scratch) {
    constexpr std::array candidates{PngFilter::sub, PngFilter::up, PngFilter::average, PngFilter::paeth};
    for (std::size_t y = 0; y < rowCount; ++y) {
        const std::uint8_t* row = rows + y * rowBytes;
        std::uint8_t* target = out + y * (rowBytes + 1);
        // The best candidate so far lives in the output row; each challenger is tried in scratch.
        PngFilter best = PngFilter::none;
        filterInto(best, row, prior, rowBytes, target + 1);
        std::uint64_t bestCost = signedMagnitude(target + 1, rowBytes);
        for (const PngFilter candidate : candidates) {
            filterInto(candidate, row, prior, rowBytes, scratch.data());
            const std::uint64_t cost = signedMagnitude(scratch.data(), rowBytes);
            if (cost < bestCost) {
                bestCost = cost;
                best = candidate;
                std::copy(scratch.begin(), scratch.end(), target + 1);
            }
        }
        target[0] = static_cast<std::uint8_t>(best);
        prior = row;
    }
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// About a sixteenth of the band, and at least 32 KiB when the band has that much, taken from
// its middle: enough rows for the compressor's matches to show, little next to the band.
constexpr std::size_t trialFraction = 16;
constexpr std::size_t trialMinimumBytes = 32 * 1024;
constexpr int trialLevel = 1;

using CompressorHandle = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

}  // namespace

struct BandFilter::State {
    FilterStrategy strategy;
    CompressorHandle trialCompressor;
    std::vector<std::uint8_t> trialFiltered;
    std::vector<std::uint8_t> trialCompressed;
    std::vector<std::uint8_t> rowScratch;

    PngFilter chooseByTrial(const std::uint8_t* rows, std::size_t rowBytes, std::size_t rowCount,
                            const std::uint8_t* prior) {
        constexpr std::array candidates{PngFilter::up, PngFilter::sub, PngFilter::paeth};
        const std::size_t minimumRows = (trialMinimumBytes + rowBytes - 1) / rowBytes;
        const std::size_t sampleRows = std::min(rowCount, std::max(rowCount / trialFraction, minimumRows));
        const std::size_t first = (rowCount - sampleRows) / 2;
        const std::uint8_t* sample = rows + first * rowBytes;
        const std::uint8_t* samplePrior = first == 0 ? prior : sample - rowBytes;

        if (!trialCompressor) {
            trialCompressor.reset(libdeflate_alloc_compressor(trialLevel));
            if (!trialCompressor) return PngFilter::up;
        }
        const std::size_t filteredSize = sampleRows * (rowBytes + 1);
        trialFiltered.resize(filteredSize);
        trialCompressed.resize(libdeflate_deflate_compress_bound(trialCompressor.get(), filteredSize));
        PngFilter best = PngFilter::up;
        std::size_t bestSize = 0;
        for (const PngFilter candidate : candidates) {
            filterRowsWith(candidate, sample, rowBytes, sampleRows, samplePrior, trialFiltered.data());
            const std::size_t size = libdeflate_deflate_compress(trialCompressor.get(), trialFiltered.data(), filteredSize,
                                                                 trialCompressed.data(), trialCompressed.size());
            if (size != 0 && (bestSize == 0 || size < bestSize)) {
                bestSize = size;
                best = candidate;
            }
        }
        return best;
    }
};

BandFilter::BandFilter(FilterStrategy strategy) : state_(std::make_unique<State>()) { state_->strategy = strategy; }
BandFilter::BandFilter(BandFilter&&) noexcept = default;
BandFilter& BandFilter::operator=(BandFilter&&) noexcept = default;
BandFilter::~BandFilter() = default;

void BandFilter::filter(std::span<const std::uint8_t> rows, std::int64_t w, std::span<const std::uint8_t> prior,
                        std::span<std::uint8_t> out) {
    const auto rowBytes = static_cast<std::size_t>(w) * bytesPerPixel;
    const std::size_t rowCount = rows.size() / rowBytes;
    const std::uint8_t* above = prior.empty() ? nullptr : prior.data();
    switch (state_->strategy) {
    case FilterStrategy::up:
        filterRowsWith(PngFilter::up, rows.data(), rowBytes, rowCount, above, out.data());
        return;
    case FilterStrategy::trial:
        filterRowsWith(state_->chooseByTrial(rows.data(), rowBytes, rowCount, above), rows.data(), rowBytes, rowCount,
                       above, out.data());
        return;
    case FilterStrategy::minimumSum:
        state_->rowScratch.resize(rowBytes);
        filterMinimumSum(rows.data(), rowBytes, rowCount, above, out.data(), state_->rowScratch);
        return;
    }
}

void filterRow(PngFilter filter, std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior,
               std::span<std::uint8_t> out) {
    out[0] = static_cast<std::uint8_t>(filter);
    filterInto(filter, row.data(), prior.empty() ? nullptr : prior.data(), row.size(), out.data() + 1);
}

void filterBand(FilterStrategy strategy, std::span<const std::uint8_t> rows, std::int64_t w,
                std::span<const std::uint8_t> prior, std::span<std::uint8_t> out) {
    BandFilter(strategy).filter(rows, w, prior, out);
}

}  // namespace quorlin
