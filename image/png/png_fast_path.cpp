#include "image/codecs/png_fast_path.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorlin {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>;

enum : std::uint8_t { filterNone = 0, filterSub = 1, filterUp = 2, filterAverage = 3, filterPaeth = 4 };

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
void unfilterRow(std::uint8_t filter, const std::uint8_t* src, std::uint8_t* dst, const std::uint8_t* prior,
                 std::size_t width) {
    switch (filter) {
        case filterNone:
            if constexpr (inBytes == 4) {
                std::memmove(dst, src, width * 4);
            } else {
                unfilterPixels<inBytes>(src, dst, prior, width, [](__m128i, __m128i, __m128i) { return _mm_setzero_si128(); });
            }
            return;
        case filterSub:
            unfilterPixels<inBytes>(src, dst, prior, width, [](__m128i a, __m128i, __m128i) { return a; });
            return;
        case filterUp:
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
        case filterAverage:
            unfilterPixels<inBytes>(src, dst, prior, width, [](__m128i a, __m128i b, __m128i) {
                // avg_epu8 rounds up; taking off the odd bit of the sum rounds down.
                const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
                return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
            });
            return;
        case filterPaeth:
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
void unfilterRow(std::uint8_t filter, const std::uint8_t* src, std::uint8_t* dst, const std::uint8_t* prior,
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
            if (filter == filterSub) predictor = a;
            if (filter == filterUp) predictor = b;
            if (filter == filterAverage) predictor = (a + b) >> 1;
            if (filter == filterPaeth) predictor = paethPredictor(a, b, c);
            out[k] = static_cast<std::uint8_t>(raw[k] + predictor);
            left[k] = out[k];
            upperLeft[k] = static_cast<std::uint8_t>(b);
        }
        if constexpr (inBytes == 3) out[3] = 0xFF;
        std::memcpy(dst + 4 * x, out, 4);
    }
}

#endif

// Unfilters every row of the buffer in place. The filtered rows start at `filteredOffset`; the
// RGBA rows start at 0.
template <int inBytes>
bool unfilterImage(std::uint8_t* base, std::size_t filteredOffset, std::size_t width, std::size_t height) {
    const std::size_t rowIn = 1 + width * inBytes;
    const std::size_t rowOut = width * 4;
    const std::vector<std::uint8_t> zeroRow(rowOut, 0);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* src = base + filteredOffset + y * rowIn;
        const std::uint8_t filter = src[0];
        if (filter > filterPaeth) return false;
        std::uint8_t* dst = base + y * rowOut;
        const std::uint8_t* prior = y == 0 ? zeroRow.data() : dst - rowOut;
        unfilterRow<inBytes>(filter, src + 1, dst, prior, width);
    }
    return true;
}

}  // namespace

std::optional<PixelBytes> decodePngImageData(std::span<const std::uint8_t> file, std::size_t firstIdat,
                                             std::int64_t width, std::int64_t height, int channels,
                                             std::size_t longestChunk, std::size_t& afterImageData) {
    if ((channels != 3 && channels != 4) || width <= 0 || height <= 0 || firstIdat > file.size()) return std::nullopt;

    std::vector<std::span<const std::uint8_t>> parts;
    std::size_t offset = firstIdat;
    std::size_t streamBytes = 0;
    while (file.size() - offset >= 12 && std::memcmp(file.data() + offset + 4, "IDAT", 4) == 0) {
        const std::uint32_t length = bigEndian32(file.data() + offset);
        if (length > 0x7FFFFFFFu || length > longestChunk || length > file.size() - offset - 12) return std::nullopt;
        const std::uint32_t crc = libdeflate_crc32(0, file.data() + offset + 4, std::size_t{length} + 4);
        if (crc != bigEndian32(file.data() + offset + 8 + length)) return std::nullopt;
        if (length > 0) parts.push_back(file.subspan(offset + 8, length));
        streamBytes += length;
        offset += std::size_t{length} + 12;
    }
    if (offset == firstIdat || parts.empty()) return std::nullopt;
    afterImageData = offset;

    // A single IDAT chunk is inflated where it lies; several are joined first, in pixel storage
    // so that the large buffer is reused from photo to photo rather than faulted in afresh.
    PixelBytes joined;
    std::span<const std::uint8_t> stream = parts.front();
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const std::size_t filteredBytes = h * (1 + w * static_cast<std::size_t>(channels));
    const std::size_t pixelBytes = h * w * 4;
    // RGBA rows grow by one byte per row when filtered, so the filtered image starts where the
    // pixels start; RGB rows shrink, so the filtered image sits at the end of the buffer.
    const std::size_t bufferBytes = std::max(filteredBytes, pixelBytes);
    const std::size_t filteredOffset = bufferBytes - filteredBytes;
    PixelBytes buffer;
    try {
        // The image first: of the kept blocks it takes the one that fits it best (often the very
        // one a previous raster of the same size gave back), leaving the join a smaller one.
        buffer = PixelBytes(bufferBytes);
        if (parts.size() > 1) {
            joined = PixelBytes(streamBytes);
            std::size_t at = 0;
            for (const auto part : parts) {
                std::memcpy(joined.data() + at, part.data(), part.size());
                at += part.size();
            }
            stream = joined;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }

    const Decompressor decompressor(libdeflate_alloc_decompressor());
    if (decompressor == nullptr) return std::nullopt;
    // Without an actual-size pointer the stream must fill the output exactly.
    const libdeflate_result inflated = libdeflate_zlib_decompress(decompressor.get(), stream.data(), stream.size(),
                                                                  buffer.data() + filteredOffset, filteredBytes, nullptr);
    if (inflated != LIBDEFLATE_SUCCESS) return std::nullopt;

    const bool unfiltered = channels == 4 ? unfilterImage<4>(buffer.data(), filteredOffset, w, h)
                                          : unfilterImage<3>(buffer.data(), filteredOffset, w, h);
    if (!unfiltered) return std::nullopt;
    buffer.resize(pixelBytes);
    return buffer;
}

}  // namespace quorlin
