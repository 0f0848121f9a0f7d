#include "image/resample.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "image/two_halves.hpp"

namespace quorlin {
namespace {

constexpr double lobes = 3.0;
// Twenty fractional bits keep the rounding of hundreds of small weights (strong reductions) far
// below one output level, while 255 * sum(|weight|) stays well inside 32 bits: see maxAbsSum.
constexpr int weightBits = 20;
constexpr std::int32_t weightOne = std::int32_t{1} << weightBits;
// A bound on sum(|weight|) per output sample: 255 times it must fit an int32 accumulator.
// Lanczos-3 stays near 1.3; a window cut by the image edge keeps at least half the main lobe,
// which bounds it near 3.
constexpr std::int64_t maxAbsSum = std::int64_t{8} * weightOne;
static_assert(255 * maxAbsSum < std::int64_t{1} << 31);

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    if (x <= -lobes || x >= lobes) return 0.0;
    return sinc(x) * sinc(x / lobes);
}

// The source taps of every output sample along one direction, as fixed-point weights summing to
// exactly weightOne, so a constant input reproduces exactly.
struct Taps {
    std::vector<std::int64_t> first;   // first source index per output sample
    std::vector<std::int32_t> count;   // taps per output sample
    std::int64_t stride = 0;           // weight slots reserved per output sample
    std::vector<std::int32_t> weights; // count[i] weights starting at i * stride
};

Taps tapsFor(std::int64_t sourceSize, std::int64_t targetSize) {
    const double scale = static_cast<double>(sourceSize) / static_cast<double>(targetSize);
    // On reduction the kernel is stretched over `scale` source samples so that it low-passes
    // at the target's Nyquist frequency; on enlargement it stays at its own width.
    const double filterScale = std::max(1.0, scale);
    const double support = lobes * filterScale;
    Taps taps;
    taps.stride = static_cast<std::int64_t>(std::ceil(support)) * 2 + 3;
    const auto n = static_cast<std::size_t>(targetSize);
    taps.first.resize(n);
    taps.count.resize(n);
    taps.weights.assign(n * static_cast<std::size_t>(taps.stride), 0);
    std::vector<double> real(static_cast<std::size_t>(taps.stride));
    for (std::int64_t i = 0; i < targetSize; ++i) {
        const double center = (static_cast<double>(i) + 0.5) * scale;
        // Samples sit at pixel centres (j + 0.5); the window is cut at the image edges and the
        // remaining weights renormalised, so edges neither darken nor pick up outside colour.
        std::int64_t lo = static_cast<std::int64_t>(std::floor(center - support));
        std::int64_t hi = static_cast<std::int64_t>(std::ceil(center + support));
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, sourceSize - 1);
        std::int64_t count = 0;
        double total = 0.0;
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double w = lanczos3((static_cast<double>(j) + 0.5 - center) / filterScale);
            real[static_cast<std::size_t>(count++)] = w;
            total += w;
        }
        // Trim zero weights at both ends so the inner loops run only over real taps.
        std::int64_t begin = 0;
        while (begin < count - 1 && real[static_cast<std::size_t>(begin)] == 0.0) ++begin;
        while (count - 1 > begin && real[static_cast<std::size_t>(count - 1)] == 0.0) --count;
        std::int32_t* slot = taps.weights.data() + i * taps.stride;
        std::int64_t sum = 0;
        std::int64_t absSum = 0;
        std::int64_t largest = 0;
        if (total > 0.0) {
            for (std::int64_t k = begin; k < count; ++k) {
                const auto w = static_cast<std::int32_t>(
                    std::lround(real[static_cast<std::size_t>(k)] / total * static_cast<double>(weightOne)));
                slot[k - begin] = w;
                sum += w;
                absSum += w < 0 ? -w : w;
                if (w > slot[largest]) largest = k - begin;
            }
        }
        if (!(total > 0.0) || absSum > maxAbsSum) {
            // Unreachable for Lanczos-3 (see maxAbsSum), but neither a zero sum nor an overflow
            // may ever happen: fall back to the nearest sample.
            std::fill(slot, slot + taps.stride, 0);
            slot[0] = weightOne;
            begin = 0;
            count = 1;
            sum = weightOne;
            largest = 0;
            lo = std::clamp<std::int64_t>(static_cast<std::int64_t>(center), 0, sourceSize - 1);
        }
        // Rounding leaves the sum a few units off; the centre tap absorbs the difference.
        slot[largest] += static_cast<std::int32_t>(weightOne - sum);
        taps.first[static_cast<std::size_t>(i)] = lo + begin;
        taps.count[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(count - begin);
    }
    return taps;
}

// Rounds a fixed-point sum back to 8 bits and stores it as a valid premultiplied pixel: negative
// lobes can overshoot, so alpha is clamped to 0..255 and each colour to 0..alpha.
inline void store(std::uint8_t* out, const std::int32_t* sums) {
    constexpr std::int32_t half = weightOne / 2;
    const std::int32_t a = std::clamp((sums[3] + half) >> weightBits, 0, 255);
    for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<std::uint8_t>(std::clamp((sums[c] + half) >> weightBits, 0, a));
    }
    out[3] = static_cast<std::uint8_t>(a);
}

// From this many products of a sample and a weight on, a pass runs in two halves side by side: a
// logo resized for a large photo (some tens of millions, about 10 ms) lies between the photo's
// decode and its encode, where the other core has nothing to do.
constexpr double twoHalvesProducts = 4e6;

// Runs work(first, end) over the `rows` output rows of a pass of `products` products: in two halves
// side by side when that is much work, else at once. `work` must not throw.
template <class Work>
void overRows(std::int64_t rows, double products, const Work& work) noexcept {
    if (products < twoHalvesProducts) {
        work(std::int64_t{0}, rows);
        return;
    }
    inTwoHalves(rows, work);
}

PixelBytes horizontal(const std::uint8_t* source, std::int64_t width, std::int64_t height, std::int64_t targetWidth) {
    const Taps taps = tapsFor(width, targetWidth);
    PixelBytes out(static_cast<std::size_t>(targetWidth * height * 4));
    const auto products = static_cast<double>(targetWidth * height) * 4.0 * static_cast<double>(taps.stride);
    overRows(height, products, [&](std::int64_t firstRow, std::int64_t endRow) noexcept {
        for (std::int64_t y = firstRow; y < endRow; ++y) {
            const std::uint8_t* row = source + y * width * 4;
            std::uint8_t* outRow = out.data() + y * targetWidth * 4;
            for (std::int64_t x = 0; x < targetWidth; ++x) {
                const auto i = static_cast<std::size_t>(x);
                const std::uint8_t* p = row + taps.first[i] * 4;
                const std::int32_t* w = taps.weights.data() + x * taps.stride;
                std::int32_t sums[4] = {0, 0, 0, 0};
                for (std::int32_t k = 0; k < taps.count[i]; ++k, p += 4) {
                    sums[0] += p[0] * w[k];
                    sums[1] += p[1] * w[k];
                    sums[2] += p[2] * w[k];
                    sums[3] += p[3] * w[k];
                }
                store(outRow + x * 4, sums);
            }
        }
    });
    return out;
}

// sums[b] += row[b] * weight over a whole row. Blocks of a fixed length let the compiler turn
// the loop into vector code at -O2 without a scalar remainder inside the block.
inline void accumulateRow(std::int32_t* __restrict sums, const std::uint8_t* __restrict row, std::int64_t count,
                          std::int32_t weight) {
    constexpr std::int64_t block = 16;
    std::int64_t b = 0;
    for (; b + block <= count; b += block) {
        for (std::int64_t i = 0; i < block; ++i) sums[b + i] += row[b + i] * weight;
    }
    for (; b < count; ++b) sums[b] += row[b] * weight;
}

PixelBytes vertical(const std::uint8_t* source, std::int64_t width, std::int64_t height, std::int64_t targetHeight) {
    const Taps taps = tapsFor(height, targetHeight);
    const std::int64_t rowBytes = width * 4;
    PixelBytes out(static_cast<std::size_t>(targetHeight * rowBytes));
    // Whole rows are accumulated at once so the source is read row by row, in memory order; each
    // half into sums of its own, allocated here because the halves must not throw.
    std::array<std::vector<std::int32_t>, 2> sums{std::vector<std::int32_t>(static_cast<std::size_t>(rowBytes)),
                                                  std::vector<std::int32_t>(static_cast<std::size_t>(rowBytes))};
    const auto products = static_cast<double>(targetHeight * rowBytes) * static_cast<double>(taps.stride);
    overRows(targetHeight, products, [&](std::int64_t firstRow, std::int64_t endRow) noexcept {
        std::vector<std::int32_t>& half = sums[firstRow == 0 ? 0 : 1];
        for (std::int64_t y = firstRow; y < endRow; ++y) {
            const auto i = static_cast<std::size_t>(y);
            std::fill(half.begin(), half.end(), 0);
            const std::int32_t* w = taps.weights.data() + y * taps.stride;
            for (std::int32_t k = 0; k < taps.count[i]; ++k) {
                const std::uint8_t* row = source + (taps.first[i] + k) * rowBytes;
                accumulateRow(half.data(), row, rowBytes, w[k]);
            }
            std::uint8_t* outRow = out.data() + y * rowBytes;
            for (std::int64_t x = 0; x < width; ++x) store(outRow + x * 4, half.data() + x * 4);
        }
    });
    return out;
}

}  // namespace

PixelBytes resamplePremultiplied(const std::uint8_t* source, std::int64_t width, std::int64_t height,
                                 std::int64_t targetWidth, std::int64_t targetHeight) {
    if (targetWidth == width && targetHeight == height) {
        return PixelBytes(source, source + width * height * 4);
    }
    if (targetHeight == height) return horizontal(source, width, height, targetWidth);
    if (targetWidth == width) return vertical(source, width, height, targetHeight);
    // Both passes through one intermediate, in the cheaper order: a pass costs its output samples
    // times its taps, and a horizontal tap (four scalar channels) about three times a vertical
    // one (whole rows, vectorised).
    auto taps = [](std::int64_t from, std::int64_t to) {
        return 2.0 * lobes * std::max(1.0, static_cast<double>(from) / static_cast<double>(to));
    };
    const double horizontalTap = 3.0 * taps(width, targetWidth);
    const double verticalTap = taps(height, targetHeight);
    const double tw = static_cast<double>(targetWidth), th = static_cast<double>(targetHeight);
    const double horizontalFirst = tw * static_cast<double>(height) * horizontalTap + tw * th * verticalTap;
    const double verticalFirst = static_cast<double>(width) * th * verticalTap + tw * th * horizontalTap;
    if (horizontalFirst <= verticalFirst) {
        const PixelBytes middle = horizontal(source, width, height, targetWidth);
        return vertical(middle.data(), targetWidth, height, targetHeight);
    }
    const PixelBytes middle = vertical(source, width, height, targetHeight);
    return horizontal(middle.data(), width, targetHeight, targetWidth);
}

PixelBytes shrinkByBoxes(const std::uint8_t* source, std::int64_t width, std::int64_t height, std::int64_t factor) {
    const std::int64_t outW = (width + factor - 1) / factor;
    const std::int64_t outH = (height + factor - 1) / factor;
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    PixelBytes out(static_cast<std::size_t>(outW * outH * 4));
    // Column sums of one band of source rows, then each box's columns added up; the rows of boxes
    // in two halves side by side.
    std::atomic<bool> allocated{true};
    inTwoHalves(outH, [&](std::int64_t firstBox, std::int64_t endBox) noexcept {
        std::vector<std::uint32_t> sums;
        try {
            sums.resize(rowBytes);
        } catch (...) {
            allocated.store(false);
            return;
        }
        for (std::int64_t oy = firstBox; oy < endBox; ++oy) {
            const std::int64_t firstRow = oy * factor;
            const std::int64_t rows = std::min(factor, height - firstRow);
            std::fill(sums.begin(), sums.end(), 0u);
            for (std::int64_t y = firstRow; y < firstRow + rows; ++y) {
                const std::uint8_t* row = source + static_cast<std::size_t>(y) * rowBytes;
                std::uint32_t* sum = sums.data();
                for (std::size_t i = 0; i < rowBytes; ++i) sum[i] += row[i];
            }
            std::uint8_t* target = out.data() + static_cast<std::size_t>(oy * outW) * 4;
            for (std::int64_t ox = 0; ox < outW; ++ox) {
                const std::int64_t firstColumn = ox * factor;
                const std::int64_t columns = std::min(factor, width - firstColumn);
                const auto count = static_cast<std::uint64_t>(rows * columns);
                for (std::size_t c = 0; c < 4; ++c) {
                    std::uint64_t total = 0;
                    for (std::int64_t x = firstColumn; x < firstColumn + columns; ++x) {
                        total += sums[static_cast<std::size_t>(x) * 4 + c];
                    }
                    target[static_cast<std::size_t>(ox) * 4 + c] =
                        static_cast<std::uint8_t>((total + count / 2) / count);
                }
            }
        }
    });
    if (!allocated.load()) throw std::bad_alloc();
    return out;
}

}  // namespace quorlin
