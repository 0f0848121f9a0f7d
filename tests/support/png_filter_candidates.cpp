/*
 * Two ways to pick PNG row filters for a band of RGBA rows, both behind the BandFilter interface.
 * Each walks the band row by row and lets filterRow fill an output slot one byte longer than the
 * row, for the leading filter type. The row just read becomes `prior` for the next one, so the
 * caller's `prior` serves only the first row of the band.
 */
#include "support/png_filter_candidates.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quorlin::test_support {

namespace {

using Bytes = std::span<const std::uint8_t>;

class UpBandFilter final : public BandFilter {
public:
    void filter(Bytes rows, std::int64_t w, Bytes prior, std::span<std::uint8_t> out) override {
        const auto rowBytes = static_cast<std::size_t>(w) * 4;
        for (std::size_t y = 0; y * rowBytes < rows.size(); ++y) {
            const Bytes row = rows.subspan(y * rowBytes, rowBytes);
            // For w = 2 a row has 8 bytes and a slot 9, so row 1 is read from byte 8 and written
            // from byte 9.
            filterRow(PngFilter::up, row, prior, out.subspan(y * (rowBytes + 1), rowBytes + 1));
            prior = row;
        }
    }
};

// The sum of the filtered bytes read as signed values.
std::uint64_t signedMagnitude(Bytes bytes) {
    std::uint64_t sum = 0;
    for (const std::uint8_t byte : bytes) {
        // Byte 255 counts as 1 and byte 128 as 128; in an int the negation of -128 fits.
        const int value = static_cast<std::int8_t>(byte);
        sum += static_cast<std::uint64_t>(value < 0 ? -value : value);
    }
    return sum;
}

class MinimumSumBandFilter final : public BandFilter {
public:
    void filter(Bytes rows, std::int64_t w, Bytes prior, std::span<std::uint8_t> out) override {
        constexpr std::array candidates{PngFilter::sub, PngFilter::up, PngFilter::average, PngFilter::paeth};
        const auto rowBytes = static_cast<std::size_t>(w) * 4;
        scratch_.resize(rowBytes + 1);
        for (std::size_t y = 0; y * rowBytes < rows.size(); ++y) {
            const Bytes row = rows.subspan(y * rowBytes, rowBytes);
            const auto target = out.subspan(y * (rowBytes + 1), rowBytes + 1);
            // The best candidate so far lives in the output row; each challenger is tried in scratch.
            filterRow(PngFilter::none, row, prior, target);
            // The filter type byte is left out of the cost.
            std::uint64_t bestCost = signedMagnitude(target.subspan(1));
            for (const PngFilter candidate : candidates) {
                filterRow(candidate, row, prior, scratch_);
                const std::uint64_t cost = signedMagnitude(Bytes(scratch_).subspan(1));
                // Strictly less, so a tie keeps the filter tried earlier, beginning with none.
                if (cost < bestCost) {
                    bestCost = cost;
                    std::copy(scratch_.begin(), scratch_.end(), target.begin());
                }
            }
            prior = row;
        }
    }

private:
    std::vector<std::uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<BandFilter> makeUpBandFilter() { return std::make_unique<UpBandFilter>(); }

std::unique_ptr<BandFilter> makeMinimumSumBandFilter() { return std::make_unique<MinimumSumBandFilter>(); }

}  // namespace quorlin::test_support
