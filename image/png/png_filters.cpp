#include "image/png/png_filters.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorlin {
namespace {

constexpr std::size_t bytesPerPixel = 4;

// The filter loops are written so that the vectoriser can turn them into SIMD code (every output
// byte depends on input bytes only); GCC runs it at -O3 only, hence the attribute. Clang (the
// fuzz build) vectorises at -O2 and has no such attribute.
#if defined(__clang__)
#define QUORLIN_VECTORIZE
#else
#define QUORLIN_VECTORIZE [[gnu::optimize("O3")]]
#endif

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
        const std::size_t priorBytes = prior == nullptr ? 0 : rowBytes;
        filterRow(filter, {row, rowBytes}, {prior, priorBytes}, {out, rowBytes + 1});
        prior = row;
        out += rowBytes + 1;
    }
}

// About a sixteenth of the band, and at least 32 KiB when the band has that much, taken from
// its middle: enough rows for the compressor's matches to show, little next to the band.
constexpr std::size_t trialFraction = 16;
constexpr std::size_t trialMinimumBytes = 32 * 1024;
constexpr int trialLevel = 1;

// Unfiltering, the reader's side of the family.

// Rows are unfiltered in place: the filtered bytes of a row lie at or after the place its RGBA
// pixels go, so each pixel's filtered bytes are loaded before its RGBA bytes are stored and no
// store reaches filtered bytes that are still to be read. The row above is already final.
// `inBytes` is 3 (RGB, stored with alpha 255) or 4 (RGBA).

#if defined(__SSE2__)

template <int inBytes>
inline __m128i loadFiltered(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, inBytes);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}
inline __m128i loadPixel(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}
inline void storePixel(std::uint8_t* p, __m128i pixel) {
    const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(pixel));
    std::memcpy(p, &v, 4);
}

// The same row loop for every filter: `predict(a, b, c)` gives the predictor from the left,
// upper and upper-left pixels. Alpha of RGB rows is forced to 255 on every store; since the
// channels never mix, the forced byte affects no colour channel.
template <int inBytes, class Predict>
inline void unfilterPixels(const std::uint8_t* src, std::uint8_t* dst, const std::uint8_t* prior, std::size_t width,
                           Predict&& predict) {
    const __m128i opaque = _mm_cvtsi32_si128(inBytes == 3 ? static_cast<int>(0xFF000000u) : 0);
    __m128i a = _mm_setzero_si128();
    __m128i c = _mm_setzero_si128();
    for (std::size_t x = 0; x < width; ++x) {
        const __m128i b = loadPixel(prior + 4 * x);
        const __m128i raw = loadFiltered<inBytes>(src + inBytes * x);
        a = _mm_or_si128(_mm_add_epi8(raw, predict(a, b, c)), opaque);
        storePixel(dst + 4 * x, a);
        c = b;
    }
}

template <int inBytes>
void unfilterRow(PngFilter filter, const std::uint8_t* src, std::uint8_t* dst, const std::uint8_t* prior,
                 std::size_t width) {
    switch (filter) {
        case PngFilter::none:
            if constexpr (inBytes == 4) {
                std::memmove(dst, src, width * 4);
            } else {
                unfilterPixels<inBytes>(src, dst, prior, width, [](__m128i, __m128i, __m128i) { return _mm_setzero_si128(); });
            }
            return;
        case PngFilter::sub:
            unfilterPixels<inBytes>(src, dst, prior, width, [](__m128i a, __m128i, __m128i) { return a; });
            return;
        case PngFilter::up:
            if constexpr (inBytes == 4) {
                // No dependency along the row: sixteen bytes at a time, each block loaded before
                // the store that may overlap it.
                std::size_t i = 0;
                const std::size_t bytes = width * 4;
                for (; i + 16 <= bytes; i += 16) {
                    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
                    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(raw, up));
                }
                for (; i < bytes; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + prior[i]);
            } else {
                unfilterPixels<inBytes>(src, dst, prior, width, [](__m128i, __m128i b, __m128i) { return b; });
            }
            return;
        case PngFilter::average:
            unfilterPixels<inBytes>(src, dst, prior, width, [](__m128i a, __m128i b, __m128i) {
                // avg_epu8 rounds up; taking off the odd bit of the sum rounds down.
                const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
                return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
            });
            return;
        case PngFilter::paeth:
            unfilterPixels<inBytes>(src, dst, prior, width, [](__m128i a8, __m128i b8, __m128i c8) {
                const __m128i zero = _mm_setzero_si128();
                const __m128i a = _mm_unpacklo_epi8(a8, zero);
                const __m128i b = _mm_unpacklo_epi8(b8, zero);
                const __m128i c = _mm_unpacklo_epi8(c8, zero);
                // p = a + b - c; pa = |p - a| = |b - c|, pb = |a - c|, pc = |p - c| = |(b - c) + (a - c)|.
                const __m128i bc = _mm_sub_epi16(b, c);
                const __m128i ac = _mm_sub_epi16(a, c);
                const __m128i sum = _mm_add_epi16(bc, ac);
                const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
                const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
                const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
                const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
                // Ties go to a, then b, then c.
                const __m128i pickA = _mm_cmpeq_epi16(smallest, pa);
                const __m128i pickB = _mm_andnot_si128(pickA, _mm_cmpeq_epi16(smallest, pb));
                const __m128i pickC = _mm_andnot_si128(_mm_or_si128(pickA, pickB), _mm_set1_epi16(-1));
                const __m128i nearest = _mm_or_si128(_mm_or_si128(_mm_and_si128(pickA, a), _mm_and_si128(pickB, b)),
                                                     _mm_and_si128(pickC, c));
                return _mm_packus_epi16(nearest, nearest);
            });
            return;
        default:
            return;
    }
}

#else

inline int paethPredictor(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int sum = (b - c) + (a - c);
    const int pc = sum < 0 ? -sum : sum;
    const int bOrC = pb <= pc ? b : c;
    return (pa <= pb && pa <= pc) ? a : bOrC;
}

template <int inBytes>
void unfilterRow(PngFilter filter, const std::uint8_t* src, std::uint8_t* dst, const std::uint8_t* prior,
                 std::size_t width) {
    std::uint8_t left[4] = {0, 0, 0, 0};
    std::uint8_t upperLeft[4] = {0, 0, 0, 0};
    for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t raw[4];
        std::memcpy(raw, src + inBytes * x, inBytes);
        std::uint8_t out[4];
        for (int k = 0; k < inBytes; ++k) {
            const int a = left[k];
            const int b = prior[4 * x + static_cast<std::size_t>(k)];
            const int c = upperLeft[k];
            int predictor = 0;
            if (filter == PngFilter::sub) predictor = a;
            if (filter == PngFilter::up) predictor = b;
            if (filter == PngFilter::average) predictor = (a + b) >> 1;
            if (filter == PngFilter::paeth) predictor = paethPredictor(a, b, c);
            out[k] = static_cast<std::uint8_t>(raw[k] + predictor);
            left[k] = out[k];
            upperLeft[k] = static_cast<std::uint8_t>(b);
        }
        if constexpr (inBytes == 3) out[3] = 0xFF;
        std::memcpy(dst + 4 * x, out, 4);
    }
}

#endif

// Unfilters rows of the buffer in place. The filtered rows start at `filteredOffset`; the RGBA
// rows start at 0. Row 0's prior is `topPrior`, or zeros when it is null.
template <int inBytes>
bool unfilterImageRows(std::uint8_t* base, std::size_t filteredOffset, std::size_t width, std::size_t firstRow,
                       std::size_t endRow, const std::uint8_t* topPrior = nullptr) {
    const std::size_t rowIn = 1 + width * inBytes;
    const std::size_t rowOut = width * 4;
    const std::vector<std::uint8_t> zeroRow(firstRow == 0 && topPrior == nullptr ? rowOut : 0, 0);
    for (std::size_t y = firstRow; y < endRow; ++y) {
        const std::uint8_t* src = base + filteredOffset + y * rowIn;
        if (src[0] > static_cast<std::uint8_t>(PngFilter::paeth)) return false;
        const auto filter = static_cast<PngFilter>(src[0]);
        std::uint8_t* dst = base + y * rowOut;
        const std::uint8_t* prior = y != 0 ? dst - rowOut : topPrior != nullptr ? topPrior : zeroRow.data();
        unfilterRow<inBytes>(filter, src + 1, dst, prior, width);
    }
    return true;
}

// One filter for the whole band: the one among Sub, Up and Paeth whose output of a sample of the
// band's rows compresses smallest.
class TrialBandFilter final : public BandFilter {
public:
    void filter(std::span<const std::uint8_t> rows, std::int64_t w, std::span<const std::uint8_t> prior,
                std::span<std::uint8_t> out) override {
        const auto rowBytes = static_cast<std::size_t>(w) * bytesPerPixel;
        const std::size_t rowCount = rows.size() / rowBytes;
        const std::uint8_t* above = prior.empty() ? nullptr : prior.data();
        filterRowsWith(chooseByTrial(rows.data(), rowBytes, rowCount, above), rows.data(), rowBytes, rowCount, above,
                       out.data());
    }

private:
    PngFilter chooseByTrial(const std::uint8_t* rows, std::size_t rowBytes, std::size_t rowCount,
                            const std::uint8_t* prior) {
        constexpr std::array candidates{PngFilter::up, PngFilter::sub, PngFilter::paeth};
        const std::size_t minimumRows = (trialMinimumBytes + rowBytes - 1) / rowBytes;
        const std::size_t sampleRows = std::min(rowCount, std::max(rowCount / trialFraction, minimumRows));
        const std::size_t first = (rowCount - sampleRows) / 2;
        const std::uint8_t* sample = rows + first * rowBytes;
        const std::uint8_t* samplePrior = first == 0 ? prior : sample - rowBytes;

        if (!compressor_) {
            compressor_ = makeDeflateCompressor(trialLevel);
            if (!compressor_) return PngFilter::up;
        }
        const std::size_t filteredSize = sampleRows * (rowBytes + 1);
        filtered_.resize(filteredSize);
        compressed_.resize(libdeflate_deflate_compress_bound(compressor_.get(), filteredSize));
        PngFilter best = PngFilter::up;
        std::size_t bestSize = 0;
        for (const PngFilter candidate : candidates) {
            filterRowsWith(candidate, sample, rowBytes, sampleRows, samplePrior, filtered_.data());
            const std::size_t size = libdeflate_deflate_compress(compressor_.get(), filtered_.data(), filteredSize,
                                                                 compressed_.data(), compressed_.size());
            if (size != 0 && (bestSize == 0 || size < bestSize)) {
                bestSize = size;
                best = candidate;
            }
        }
        return best;
    }

    DeflateCompressor compressor_;
    std::vector<std::uint8_t> filtered_;
    std::vector<std::uint8_t> compressed_;
};

}  // namespace

std::unique_ptr<BandFilter> makeTrialBandFilter() { return std::make_unique<TrialBandFilter>(); }

void filterRow(PngFilter filter, std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior,
               std::span<std::uint8_t> out) {
    out[0] = static_cast<std::uint8_t>(filter);
    filterInto(filter, row.data(), prior.empty() ? nullptr : prior.data(), row.size(), out.data() + 1);
}

bool unfilterRows(std::uint8_t* image, std::size_t filteredOffset, std::size_t width, std::size_t firstRow,
                  std::size_t endRow, int channels) {
    return channels == 4 ? unfilterImageRows<4>(image, filteredOffset, width, firstRow, endRow)
                         : unfilterImageRows<3>(image, filteredOffset, width, firstRow, endRow);
}

bool unfilterBand(std::uint8_t* band, std::size_t width, std::size_t rows, std::span<const std::uint8_t> prior) {
    if (!prior.empty() && prior.size() != width * 4) return false;
    return unfilterImageRows<4>(band, 0, width, 0, rows, prior.empty() ? nullptr : prior.data());
}

}  // namespace quorlin
