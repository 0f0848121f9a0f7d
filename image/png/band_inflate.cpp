#include "image/png/band_inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "image/byte_order.hpp"
#include "image/png/png_format.hpp"
#include "image/png/zlib_bands.hpp"

namespace quorlin {

namespace {

// How a band that is not the last ends: the length fields of an empty stored block.
constexpr std::array<std::uint8_t, 4> syncFlushEnd = {0x00, 0x00, 0xFF, 0xFF};
// A final empty stored block, set after such a band so that libdeflate, which inflates only
// complete streams, can inflate it alone: it reports success only when the band's own blocks
// end exactly where this block begins.
constexpr std::array<std::uint8_t, 5> finalEmptyBlock = {0x01, 0x00, 0x00, 0xFF, 0xFF};
constexpr std::size_t zlibHeaderBytes = 2;
constexpr std::size_t zlibTrailerBytes = 4;

bool isZlibHeader(std::uint8_t cmf, std::uint8_t flg) {
    // Deflate with a window of at most 32 KiB, no preset dictionary, and the check bits right.
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256u + flg) % 31 == 0;
}

// The decompressor and the copy of the band in hand that one thread uses band after band.
class BandInflater {
public:
    BandInflater() : decompressor_(makeDeflateDecompressor()) {}

    // Inflates a band that is not the last into `out`. With `exact`, the band must fill `out`;
    // without, it may give less. The number of bytes it gave; nothing when it is not a band
    // that ends in a sync flush, or does not inflate on its own.
    std::optional<std::size_t> inflateInner(std::span<const std::uint8_t> band, std::span<std::uint8_t> out,
                                            bool exact) {
        if (!decompressor_ || band.size() < syncFlushEnd.size() ||
            !std::equal(syncFlushEnd.begin(), syncFlushEnd.end(), band.end() - syncFlushEnd.size())) {
            return std::nullopt;
        }
        copy_.assign(band.begin(), band.end());
        copy_.insert(copy_.end(), finalEmptyBlock.begin(), finalEmptyBlock.end());
        std::size_t consumed = 0;
        std::size_t produced = out.size();
        // Without an actual-size pointer libdeflate demands that the output be filled exactly.
        const libdeflate_result result = libdeflate_deflate_decompress_ex(
            decompressor_.get(), copy_.data(), copy_.size(), out.data(), out.size(), &consumed,
            exact ? nullptr : &produced);
        if (result != LIBDEFLATE_SUCCESS || consumed != copy_.size()) return std::nullopt;
        return produced;
    }

    // Inflates the last band, which must end with the final block and fill `out` exactly.
    bool inflateLast(std::span<const std::uint8_t> band, std::span<std::uint8_t> out) {
        if (!decompressor_) return false;
        std::size_t consumed = 0;
        const libdeflate_result result = libdeflate_deflate_decompress_ex(
            decompressor_.get(), band.data(), band.size(), out.data(), out.size(), &consumed, nullptr);
        return result == LIBDEFLATE_SUCCESS && consumed == band.size();
    }

private:
    DeflateDecompressor decompressor_;
    std::vector<std::uint8_t> copy_;
};

// Bands finish in any order; the caller's work on the inflated start of the output goes in band
// order, done by whichever thread finds the next bands ready while no other thread is at it.
class InflatedBands {
public:
    InflatedBands(std::size_t count, std::size_t bandSize, std::size_t total, const InflatedPrefix& whenInflated)
        : done_(count, 0), bandSize_(bandSize), total_(total), whenInflated_(whenInflated) {}

    // Records band `band` as inflated (its Adler-32 taken); false when the caller gave up.
    bool finished(std::size_t band) {
        {
            const std::lock_guard lock(mutex_);
            done_[band] = 1;
            if (reporting_ || !whenInflated_) return true;
            reporting_ = true;
        }
        for (;;) {
            std::size_t ready = 0;
            {
                const std::lock_guard lock(mutex_);
                while (leading_ < done_.size() && done_[leading_] != 0) ++leading_;
                if (leading_ == reported_) {
                    reporting_ = false;
                    return true;
                }
                reported_ = leading_;
                ready = leading_ == done_.size() ? total_ : leading_ * bandSize_;
            }
            if (!whenInflated_(ready)) return false;
        }
    }

private:
    std::mutex mutex_;
    std::vector<char> done_;
    std::size_t leading_ = 0;   // bands done from the first on
    std::size_t reported_ = 0;  // of them, those told to the caller
    bool reporting_ = false;    // a thread is telling the caller
    std::size_t bandSize_;
    std::size_t total_;
    const InflatedPrefix& whenInflated_;
};

// A stream of the band shape: the zlib header opens the first piece and the Adler-32 closes the
// last, and band(k) is the deflate data of piece k.
struct BandedStream {
    std::span<const std::span<const std::uint8_t>> pieces;

    std::size_t count() const { return pieces.size(); }

    bool plausible(std::size_t total) const {
        return count() >= 2 && total != 0 && pieces.front().size() >= zlibHeaderBytes &&
               pieces.back().size() >= zlibTrailerBytes && isZlibHeader(pieces.front()[0], pieces.front()[1]);
    }

    std::span<const std::uint8_t> band(std::size_t k) const {
        std::span<const std::uint8_t> bytes = pieces[k];
        if (k == 0) bytes = bytes.subspan(zlibHeaderBytes);
        if (k + 1 == count()) bytes = bytes.first(bytes.size() - zlibTrailerBytes);
        return bytes;
    }

    // Whether the Adler-32 sums of the bands, `bandSize` bytes each but the last, `total` in all,
    // give the one the stream ends with.
    bool adlerMatches(const std::vector<std::uint32_t>& adlers, std::size_t bandSize, std::size_t total) const {
        std::uint32_t adler = adlers[0];
        for (std::size_t k = 1; k < count(); ++k) {
            adler = combineAdler(adler, adlers[k], k + 1 == count() ? total - k * bandSize : bandSize);
        }
        const std::span<const std::uint8_t> last = pieces.back();
        return adler == readBigEndian32(last.data() + last.size() - zlibTrailerBytes);
    }
};

// Runs `work` on the calling thread with `first` and on one helper per further core (at most
// `bands` threads in all), each helper with an inflater of its own; returns once all are done.
template <class Work>
void onEveryCore(std::size_t bands, BandInflater& first, const Work& work) {
    const std::size_t helperCount =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), bands) - 1;
    std::vector<std::jthread> helpers;
    try {
        for (std::size_t i = 0; i < helperCount; ++i) {
            helpers.emplace_back([&work] {
                BandInflater inflater;
                work(inflater);
            });
        }
    } catch (...) {
        // Fewer helpers: the bands left are taken by those that started and this thread.
    }
    work(first);
}

}  // namespace

bool inflateBands(std::span<const std::span<const std::uint8_t>> pieces, std::span<std::uint8_t> out,
                  const InflatedPrefix& whenInflated) {
    const BandedStream stream{pieces};
    if (!stream.plausible(out.size())) return false;
    const std::size_t count = stream.count();

    // The first band gives the size of every band but the last.
    try {
        BandInflater first;
        const std::optional<std::size_t> bandSize = first.inflateInner(stream.band(0), out, false);
        if (!bandSize || *bandSize == 0 || *bandSize > (out.size() - 1) / (count - 1)) return false;
        const std::size_t lastSize = out.size() - (count - 1) * *bandSize;
        const auto target = [&](std::size_t k) { return out.subspan(k * *bandSize, k + 1 == count ? lastSize : *bandSize); };

        std::vector<std::uint32_t> adlers(count, 1);
        adlers[0] = static_cast<std::uint32_t>(libdeflate_adler32(1, out.data(), *bandSize));
        InflatedBands inflatedBands(count, *bandSize, out.size(), whenInflated);
        std::atomic<std::size_t> next{1};
        std::atomic<bool> failed{!inflatedBands.finished(0)};
        const auto work = [&](BandInflater& inflater) noexcept {
            for (;;) {
                const std::size_t k = next.fetch_add(1);
                if (k >= count || failed.load()) return;
                const auto into = target(k);
                bool inflated = false;
                try {
                    inflated = k + 1 == count ? inflater.inflateLast(stream.band(k), into)
                                              : inflater.inflateInner(stream.band(k), into, true).has_value();
                    if (inflated) {
                        adlers[k] = static_cast<std::uint32_t>(libdeflate_adler32(1, into.data(), into.size()));
                        inflated = inflatedBands.finished(k);
                    }
                } catch (...) {
                    inflated = false;  // Out of memory for the band's copy, or in the caller's work.
                }
                if (!inflated) {
                    failed.store(true);
                    return;
                }
            }
        };
        // The helpers are joined before the checks below.
        onEveryCore(count - 1, first, work);
        return !failed.load() && stream.adlerMatches(adlers, *bandSize, out.size());
    } catch (...) {
        return false;  // Out of memory: the caller's single inflate decides.
    }
}

bool inflateBandsApart(std::span<const std::span<const std::uint8_t>> pieces, std::size_t total,
                       const InflatedBand& take) {
    const BandedStream stream{pieces};
    if (!stream.plausible(total)) return false;
    const std::size_t count = stream.count();
    // Every band but the last is as long as the first, and the last holds at least a byte.
    const std::size_t longestInner = (total - 1) / (count - 1);
    if (longestInner == 0) return false;

    // A thread's buffer for the band in hand, grown when a band needs more (never zero-filled).
    struct BandBuffer {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity = 0;

        std::span<std::uint8_t> sized(std::size_t size) {
            if (size > capacity) {
                bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
                capacity = size;
            }
            return {bytes.get(), size};
        }
    };

    try {
        BandInflater first;
        BandBuffer firstBuffer;
        const std::optional<std::size_t> bandSize =
            first.inflateInner(stream.band(0), firstBuffer.sized(longestInner), false);
        if (!bandSize || *bandSize == 0) return false;
        const std::size_t lastSize = total - (count - 1) * *bandSize;

        std::vector<std::uint32_t> adlers(count, 1);
        const auto firstBand = firstBuffer.sized(*bandSize);
        adlers[0] = static_cast<std::uint32_t>(libdeflate_adler32(1, firstBand.data(), firstBand.size()));
        std::atomic<std::size_t> next{1};
        std::atomic<bool> failed{!take(0, firstBand)};
        const auto work = [&](BandInflater& inflater) noexcept {
            BandBuffer ownBuffer;
            BandBuffer& buffer = &inflater == &first ? firstBuffer : ownBuffer;
            for (;;) {
                const std::size_t k = next.fetch_add(1);
                if (k >= count || failed.load()) return;
                bool inflated = false;
                try {
                    const auto into = buffer.sized(k + 1 == count ? lastSize : *bandSize);
                    inflated = k + 1 == count ? inflater.inflateLast(stream.band(k), into)
                                              : inflater.inflateInner(stream.band(k), into, true).has_value();
                    if (inflated) {
                        adlers[k] = static_cast<std::uint32_t>(libdeflate_adler32(1, into.data(), into.size()));
                        inflated = take(k * *bandSize, into);
                    }
                } catch (...) {
                    inflated = false;  // Out of memory for a buffer, or in the caller's work.
                }
                if (!inflated) {
                    failed.store(true);
                    return;
                }
            }
        };
        onEveryCore(count - 1, first, work);
        return !failed.load() && stream.adlerMatches(adlers, *bandSize, total);
    } catch (...) {
        return false;
    }
}

}  // namespace quorlin
